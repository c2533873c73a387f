/*
 * Finds which subsets of a connector's ports can interact and when, and carries the chosen one
 * out. An evaluation first settles the connectors below, then tries port sets against guard() and
 * the ports' constraints, links the accepted interactions through mNext from mFeasibleInter, and
 * offers their windows on the exported port before up() runs. Execution reads that list back,
 * taking the first entry that admits the date, or exactly the head in exploration. Interactions
 * are shared objects in one table, so a new evaluation overwrites the constraint and link an
 * earlier one left in them.
 */
#include "connector.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "clock.hpp"
#include "component.hpp"
#include "constraint.hpp"
#include "port.hpp"
#include "internal/activation.hpp"
#include "priority.hpp"

HashTable<Interaction> Interaction::TABLE;
std::string Connector::LABEL;
// Evaluations made while sPassDepth is above zero are stamped with sPass, so an equal stamp means
// the connector was already evaluated in the running pass.
unsigned Connector::sPass = 0;
int Connector::sPassDepth = 0;
Connector* Connector::sProcessing = nullptr;

namespace {

const char* printable(const char* name) { return name != nullptr ? name : ""; }

// Polynomial hash with factor 5, wrapping at 32 bits: "ab" gives 5 * 97 + 98 = 583. The cast
// through signed char makes bytes above 127 count the same whether plain char is signed or not. A
// null name gives 0.
unsigned int nameHash(const char* name) {
  uint32_t h = 0;
  if (name != nullptr)
    for (const char* p = name; *p != '\0'; ++p)
      h = 5u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  return h;
}

// Uses the connector's name, not its address, so connectors of the same name can share a bucket
// and a lookup must also compare the connector pointer.
unsigned int interactionHash(const Connector* c, const BitVector& s, unsigned int base) {
  return (nameHash(c->name()) + s.hash(base)) % base;
}

Constraint* unboundedConstraint(const GenericClock* clock) {
  return new Constraint(clock, Interval(QUN::Time::MIN, QUN::Time::MAX, LAZY, false, true));
}

const GenericClock* holderClock(const Connector* c) {
  return c->holder() != nullptr ? c->holder()->clock() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Interaction

Interaction::Interaction(const Connector* connector, const BitVector& synced)
    : mConnector(const_cast<Connector*>(connector)),
      mSynced(synced),
      mInhibitors(4),
      mNext(nullptr) {}

// The constraint is duplicated because each interaction deletes its own. Inhibitors start out
// empty instead of being copied.
Interaction::Interaction(const Interaction& other)
    : Executable(),
      mConnector(other.mConnector),
      mSynced(other.mSynced),
      mInhibitors(4),
      mNext(other.mNext) {
  if (other.mConstraint != nullptr) mConstraint = new Constraint(*other.mConstraint);
}

Interaction::~Interaction() { delete mConstraint; }

bool Interaction::equal(const Interaction* other) const {
  return mConnector == other->mConnector && mSynced == other->mSynced;
}

// Writes eq only when it returns true, so the caller initialises it.
bool Interaction::isSubset(const Interaction* other, bool& eq) const {
  if (mConnector != other->mConnector) return false;
  if (mSynced == other->mSynced) {
    eq = true;
    return true;
  }
  if (mSynced <= other->mSynced) {
    eq = false;
    return true;
  }
  return false;
}

Interaction* Interaction::copy() const { return new Interaction(*this); }

unsigned int Interaction::hash(unsigned int base) const {
  return interactionHash(mConnector, mSynced, base);
}

void Interaction::print() const {
  int n = mConnector->mPorts.count();
  for (int i = 0; i < n; ++i) {
    if (!mSynced.in(i)) continue;
    if (i != 0) std::cout << '|';
    std::cout << printable(mConnector->mPorts[i]->name());
  }
}

char* Interaction::label() { return mConnector->rt_label(mSynced); }

GenericClock* Interaction::displayClock() {
  return mConnector->holder() != nullptr ? mConnector->holder()->clock() : nullptr;
}

QUN::Time Interaction::next(const QUN::Time& t) {
  if (mConstraint == nullptr) return t;
  return mConstraint->next(t);
}

QUN::Time Interaction::deadline(const QUN::Time& t) {
  if (mConstraint == nullptr) return QUN::Time::MAX;
  return mConstraint->deadline(t);
}

// dn() runs first, so the data is handed down before the ports pass the actuation on.
void Interaction::actuate(const QUN::Time& t) {
  mConnector->dn();
  int n = mConnector->mPorts.count();
  for (int i = 0; i < n; ++i)
    if (mSynced.in(i)) mConnector->mPorts[i]->actuate(t);
}

void Interaction::execute(const QUN::Time& t) {
  if (mConnector->mxPort != nullptr) mConnector->mxPort->mSynced = false;
  int n = mConnector->mPorts.count();
  for (int i = 0; i < n; ++i)
    if (mSynced.in(i)) mConnector->mPorts[i]->execute(t);
}

namespace {
const std::size_t kShortList = 16;
}  // namespace

Interaction* Interaction::Create(const Connector* c, const BitVector& s) {
  // Most connectors have few interactions: their own list answers without hashing the name.
  // A broadcast over many timed ports can have thousands; the table is faster for those.
  if (c->mInteractions.size() <= kShortList) {
    for (Interaction* inter : c->mInteractions)
      if (inter->mSynced == s) return inter;
  }
  // Look the pair up first: a hit needs no temporary.
  unsigned int bucket = interactionHash(c, s, TABLE.buckets());
  for (HashTable<Interaction>::Node* n = TABLE.chain(bucket); n != nullptr; n = n->m_next)
    if (n->m_elem->mConnector == c && n->m_elem->mSynced == s) return n->m_elem;
  // The temporary lives only for the call to store(); the pointer kept is the one store() returns.
  // Recording it in mInteractions lets the destructor take it out of the table.
  Interaction temporary(c, s);
  Interaction* stored = TABLE.store(&temporary);
  const_cast<Connector*>(c)->mInteractions.push_back(stored);
  return stored;
}

Interaction* Interaction::Create(const Connector* c, int n, ...) {
  BitVector s;
  va_list ap;
  va_start(ap, n);
  for (int k = 0; k < n; ++k) {
    Port* port = va_arg(ap, Port*);
    for (int i = 0; i < c->mPorts.count(); ++i) {
      if (c->mPorts[i] == port) {
        s.add(i);
        break;
      }
    }
  }
  va_end(ap);
  return Create(c, s);
}

// Intersects the windows of the synced ports: [2,8] and [5,12] leave [5,8], while [0,3] and [5,9]
// leave nothing and give null. The reset is needed because the shared object still carries the
// windows of its last evaluation. If no synced port is timed, the constraint is deleted, and a
// null constraint admits any date.
Interaction* Interaction::CreateRealTime(const Connector* c, const BitVector&,
                                         const BitVector& synced) {
  Interaction* inter = Create(c, synced);
  Constraint* k = inter->mConstraint;
  if (k != nullptr) k->reset();
  bool constrained = false;
  int n = c->mPorts.count();
  for (int i = 0; i < n; ++i) {
    if (!synced.in(i)) continue;
    Port* port = c->mPorts[i];
    if (port->mConstraint == nullptr) continue;
    if (k == nullptr) k = unboundedConstraint(holderClock(c));
    *k &= *port->mConstraint;
    constrained = true;
  }
  if (!constrained) {
    delete k;
    k = nullptr;
  }
  inter->mConstraint = k;
  if (k != nullptr && k->empty()) return nullptr;
  return inter;
}

// ---------------------------------------------------------------------------------------------
// Connector

Connector::Connector(const char* name, const Compound* holder, bool subconn, int nPorts, ...)
    : Connector(name, holder, subconn) {
  va_list ap;
  va_start(ap, nPorts);
  setVarPorts(nPorts, ap);
  va_end(ap);
}

Connector::Connector(const char* name, const Compound* holder, bool subconn)
    : mName(name != nullptr ? strdup(name) : nullptr),
      mHolder(const_cast<Compound*>(holder)),
      mPorts(4),
      mxPort(nullptr),
      mLegal(false),
      mDominated(false),
      mDominatedPriorities(4),
      mDominatorPriorities(4),
      mFeasibleInter(nullptr),
      mSubconn(subconn),
      mSubconnSameHolder(false),
      mPriority(-9999),
      mQueued(false),
      mNext(nullptr),
      mEval(false),
      mRecomputexPort(false),
      mLinks(4) {
  // Gives the connector an interaction without ports until its first evaluation. This sits in the
  // body because Create appends to mInteractions, which must be constructed by then.
  mFeasibleInter = Interaction::Create(this, BitVector::EMPTY);
}

Connector::~Connector() {
  // Another connector may later live at this address: its interactions must not be found.
  // An empty table has been purged already (program exit).
  if (Interaction::TABLE.count() > 0)
    for (Interaction* inter : mInteractions) Interaction::TABLE.remove(inter);
  free(mName);
}

void Connector::addPort(Port* port) {
  port->setConnected();
  mPorts.add(port);
  port->setLink(this);
}

void Connector::setVarPorts(int numPorts, va_list ap) {
  for (int i = 0; i < numPorts; ++i) addPort(va_arg(ap, Port*));
}

// With these defaults a connector goes through the broadcast search, but as complete() is false it
// accepts only the set for which maximal() holds, all ports together. A complete() that returns
// true admits partial sets.
bool Connector::isBroadcast() { return true; }
bool Connector::complete() { return false; }
bool Connector::guard() { return true; }
void Connector::up() {}
void Connector::dn() {}
void Connector::define() {}

// Installs the candidate as the current interaction so that the model's guard() can look at it. A
// guard that leaves mFeasibleInter pointing elsewhere counts as a refusal. The former list head is
// put back either way.
bool Connector::guard(const BitVector& s) {
  Interaction* saved = mFeasibleInter;
  Interaction* installed = Interaction::Create(this, s);
  mFeasibleInter = installed;
  bool accepted = guard();
  accepted = accepted && mFeasibleInter == installed;
  mFeasibleInter = saved;
  return accepted;
}

void Connector::up(const BitVector& s) {
  Interaction* saved = mFeasibleInter;
  mFeasibleInter = Interaction::Create(this, s);
  up();
  mFeasibleInter = saved;
}

void Connector::dn(const BitVector& s) {
  Interaction* saved = mFeasibleInter;
  mFeasibleInter = Interaction::Create(this, s);
  dn();
  mFeasibleInter = saved;
}

// Works bottom up, since a lower connector has to settle the offer and window of its exported port
// before this one reads them. With opt set, a connector already evaluated is left alone.
void Connector::eval(bool opt) {
  if (opt && mEval) return;
  for (int i = 0; i < mPorts.count(); ++i) {
    Connector* lower = mPorts[i]->connHolder();
    if (lower == nullptr) continue;
    bool current = sPassDepth > 0 && lower->mEval && lower->mPass == sPass;
    lower->eval(opt || current);
  }
  createFeasibleInters();
  mLegal = mFeasibleInter != nullptr;
  computexPort();
  if (mFeasibleInter != nullptr && !mUpAtExecution) up();
  mEval = true;
  if (sPassDepth > 0) mPass = sPass;
  // Evaluated from above or from outside activation: its compound must link it again.
  if (this != sProcessing) markDirty();
}

// Builds a chain of legal top-level connectors: with last = B, a legal A links to B and becomes
// the new head, while an illegal one or a sub-connector returns B unchanged.
Connector* Connector::evaluate(Connector* last, bool isSubConn, bool opt) {
  if (sPassDepth == 0) activation::chainsTouched();
  eval(opt);
  if (!isSubConn && mLegal) {
    mNext = last;
    return this;
  }
  mNext = nullptr;
  return last;
}

namespace {

// Ports beyond the capacity of a port set never take part in an interaction.
int searchedPorts(const Array<Port, false>& ports) {
  return ports.count() < 128 ? ports.count() : 128;
}

}  // namespace

void Connector::createFeasibleInters() {
  if (mMemo != nullptr && mMemo->recall(this)) return;
  computeFeasibleInters();
  if (mMemo != nullptr) mMemo->remember(this);
}

void Connector::computeFeasibleInters() {
  int n = searchedPorts(mPorts);
  if (isBroadcast()) {
    BitVector state;
    for (int i = 0; i < n; ++i) {
      if (mPorts[i]->mSynced) state.add(i);
      // The search marks the candidate under trial in these same flags, so the offers are saved in
      // state, cleared here and written back afterwards.
      mPorts[i]->mSynced = false;
    }
    BitVector synced;
    mFeasibleInter = createFeasibleBroadcast(state, synced, 0, nullptr);
    for (int i = 0; i < n; ++i) mPorts[i]->mSynced = state.in(i) != 0;
    return;
  }
  BitVector synced;
  for (int i = 0; i < n; ++i) synced.add(i);
  Interaction* inter = nullptr;
  if (guard(synced)) {
    inter = Interaction::CreateRealTime(this, synced, synced);
    if (inter != nullptr) {
      inter->mDominated = false;
      inter->mNext = nullptr;
    }
  }
  mFeasibleInter = inter;
}

// Decides port by port from index on and returns the list extended by the accepted sets. Unoffered
// ports stay out and offered untimed ones go in; an offered timed port is tried both ways, so k of
// them give 2^k candidates. Trying it in first reaches a set before its subsets: two timed ports
// give {0,1}, {0}, {1}, {}. The subtraction at the end depends on that order.
Interaction* Connector::createFeasibleBroadcast(BitVector& state, BitVector& synced, int index,
                                                Interaction* listInter) {
  int n = searchedPorts(mPorts);
  if (index < n) {
    Port* p = mPorts[index];
    if (state.in(index) && p->mConstraint != nullptr) {
      p->mSynced = true;
      synced.add(index);
      Interaction* l1 = createFeasibleBroadcast(state, synced, index + 1, listInter);
      synced.rem(index);
      p->mSynced = false;
      return createFeasibleBroadcast(state, synced, index + 1, l1);
    }
    if (state.in(index)) {
      synced.add(index);
      p->mSynced = true;
    } else {
      synced.rem(index);
      p->mSynced = false;
    }
    return createFeasibleBroadcast(state, synced, index + 1, listInter);
  }

  if (!guard(synced)) return listInter;
  if (!complete() && !maximal()) return listInter;
  Interaction* inter = Interaction::CreateRealTime(this, state, synced);
  if (inter == nullptr) return listInter;
  inter->mDominated = false;
  Constraint* k = inter->mConstraint;
  // Maximal progress: a larger accepted interaction takes the instants it can execute at.
  for (Interaction* e = listInter; e != nullptr; e = e->mNext) {
    bool eq = false;
    if (!inter->isSubset(e, eq)) continue;
    if (e->mConstraint == nullptr) return listInter;
    if (k == nullptr) {
      k = unboundedConstraint(holderClock(this));
      inter->mConstraint = k;
    }
    // With no delay and mDomination off, the subtraction removes dates instead of marking them. If
    // the larger set can run in [4,6], a window [0,10] here shrinks to [0,3] and [7,10].
    k->mDelay = QUN::Time(0);
    k->mDomination = false;
    *k -= *e->mConstraint;
  }
  if (k != nullptr && k->empty()) return listInter;
  inter->mNext = listInter;
  return inter;
}

void Connector::createFeasibleInter() {
  BitVector s;
  for (int i = 0; i < mPorts.count(); ++i)
    if (mPorts[i]->mSynced) s.add(i);
  mFeasibleInter = Interaction::Create(this, s);
}

// Reads the ports' flags, so during a broadcast search it judges the candidate, not the offers.
bool Connector::maximal() {
  for (int i = 0; i < mPorts.count(); ++i)
    if (!mPorts[i]->mSynced) return false;
  return true;
}

void Connector::computexPort() {
  Port* x = mxPort;
  if (x == nullptr) return;
  x->mSynced = false;
  if (mFeasibleInter == nullptr) return;
  bool used = false;
  for (Interaction* inter = mFeasibleInter; inter != nullptr; inter = inter->mNext) {
    if (inter->mDominated) continue;
    if (inter->mConstraint == nullptr) {
      // This interaction can run at any date, so the exported port becomes untimed and the windows
      // of the others no longer matter.
      delete x->mConstraint;
      x->mConstraint = nullptr;
      x->mSynced = true;
      return;
    }
    if (!used) {
      if (x->mConstraint == nullptr) x->mConstraint = unboundedConstraint(nullptr);
      x->mConstraint->clear();
      used = true;
    }
    *x->mConstraint |= *inter->mConstraint;
  }
  if (!used || x->mConstraint->empty()) return;
  x->mSynced = true;
}

char* Connector::rt_label(const BitVector& s) {
  LABEL.clear();
  LABEL += mHolder != nullptr ? printable(mHolder->name()) : "";
  LABEL += '/';
  LABEL += printable(mName);
  LABEL += '/';
  for (int i = 0; i < mPorts.count(); ++i) {
    if (!s.in(i)) continue;
    if (i != 0) LABEL += '|';
    LABEL += mPorts[i]->label();
  }
  return &LABEL[0];
}

char* Connector::label() {
  return rt_label(mFeasibleInter != nullptr ? mFeasibleInter->mSynced : BitVector::EMPTY);
}

namespace {

// When several windows admit t, the entry nearest the head wins. actuate and execute at the same t
// pick the same interaction as long as the list does not change in between.
Interaction* firstAdmitting(Interaction* list, const QUN::Time& t) {
  for (Interaction* inter = list; inter != nullptr; inter = inter->mNext)
    if (inter->mConstraint == nullptr || inter->mConstraint->in(t)) return inter;
  return nullptr;
}

}  // namespace

void Connector::actuate(const QUN::Time& t) {
  Interaction* inter = firstAdmitting(mFeasibleInter, t);
  if (inter != nullptr) inter->actuate(t);
}

void Connector::execute(const QUN::Time& t) {
  Interaction* inter = firstAdmitting(mFeasibleInter, t);
  if (inter != nullptr) inter->execute(t);
}

void Connector::execute() { execute(QUN::Time(0)); }

void Connector::actuate() { actuate(QUN::Time(0)); }

// A window [3,7] gives 3, [-2,4] gives 0, and [-5,-1] gives MAX.
QUN::Time Connector::exploredDate(const Interaction* inter) {
  if (inter->mConstraint == nullptr) return QUN::Time(0);
  // Clocks stay at 0 in exploration: a date before 0 would be a negative clock value.
  return inter->mConstraint->next(QUN::Time(0));
}

bool Connector::selectExplored() {
  for (Interaction* inter = mFeasibleInter; inter != nullptr; inter = inter->mNext) {
    // A wholly dominated interaction cannot run at any date while its dominator is feasible;
    // one that a timed dominator only cuts keeps the dates left to it.
    if (inter->mDominated || exploredDate(inter) == QUN::Time::MAX) continue;
    mFeasibleInter = inter;
    return true;
  }
  return false;
}

bool Connector::selectDated() {
  for (Interaction* inter = mFeasibleInter; inter != nullptr; inter = inter->mNext) {
    if (exploredDate(inter) == QUN::Time::MAX) continue;
    mFeasibleInter = inter;
    return true;
  }
  return false;
}

void Connector::executeExplored() {
  Interaction* inter = mFeasibleInter;
  if (inter == nullptr) return;
  const QUN::Time t = exploredDate(inter);
  if (t == QUN::Time::MAX) return;
  // The list was chosen in some activation of this state, but the connectors' data may have
  // been computed since for another state, or handed down by an execution from this one.
  const BitVector synced = inter->mSynced;
  upBelow();
  up(synced);
  dn(synced);
  // The ports are actuated directly because Interaction::actuate would run dn() a second time.
  const int n = mPorts.count();
  for (int i = 0; i < n; ++i)
    if (synced.in(i)) mPorts[i]->actuate(t);
  inter->execute(t);
}

// Recurses before calling up(), so data climbs from the lowest connectors. One without a feasible
// interaction is skipped itself, but those below it still run.
void Connector::upBelow() {
  for (int i = 0; i < mPorts.count(); ++i) {
    Connector* lower = mPorts[i]->connHolder();
    if (lower == nullptr) continue;
    lower->upBelow();
    if (lower->mFeasibleInter != nullptr) lower->up();
  }
}

void Connector::setNext(Connector* next) {
  mNext = next;
  activation::chainsTouched();
}

void Connector::setEvaluated(bool eval) {
  mEval = eval;
  markDirty();
}

// Needs mOwner to be set, which markDirty() checks. The flag keeps later changes from queueing the
// connector again; while hooksOff holds it stays down and nothing is queued.
void Connector::queueDirty() {
  if (activation::hooksOff) return;
  mQueuedDirty = true;
  mOwner->queueConnector(mOwnerIndex);
}

// Clearing mEval before going on ends the recursion when connectors reach each other in a ring, as
// a second visit returns at once. The reset spreads to the low side of each applied priority in
// mDominatorPriorities and to the connectors in mLinks.
void Connector::resetLink() {
  if (!mEval) return;
  mEval = false;
  markDirty();
  for (int i = 0; i < mDominatedPriorities.count(); ++i) mDominatedPriorities[i]->reset();
  for (int i = 0; i < mDominatorPriorities.count(); ++i) {
    Priority* p = mDominatorPriorities[i];
    if (p->mApplied) p->mLow->mConnector->resetLink();
    p->reset();
  }
  resetDependentLinks();
}

void Connector::resetDependentLinks() {
  for (int i = 0; i < mLinks.count(); ++i) mLinks[i]->resetLink();
}

void Connector::setDominatedPriority(Priority* p) {
  if (!mDominatedPriorities.Belongs(p)) mDominatedPriorities.add(p);
}

void Connector::setDominatorPriority(Priority* p) {
  if (!mDominatorPriorities.Belongs(p)) mDominatorPriorities.add(p);
}

/*
 * Turns the ports that atoms offer into a list of connectors that may run. An atom publishes its
 * offers through sync or rt_sync. Compound::activate then gathers the lists of the sub-compounds,
 * evaluates its own connectors on top, applies its priorities and returns one list chained through
 * Connector::mNext. Atom::resetLink invalidates evaluations after a change and queues the atom
 * with the compound that walks it, for the incremental path. The walk and internal-port lists are
 * caches keyed by element counts, so a change that leaves a count alone has to be announced
 * through internalPortsChanged.
 */
#include "component.hpp"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "clock.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "internal/activation.hpp"
#include "port.hpp"
#include "priority.hpp"
#include "scheduler.hpp"

namespace {

// strdup allocates with malloc, which is why the destructors here release names with free. A null
// name stays null.
char* copyName(const char* name) { return name != nullptr ? strdup(name) : nullptr; }

// Streaming a null char pointer is undefined, so a missing name prints as nothing.
const char* printable(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

CtrlState::CtrlState(const char* name) : mName(copyName(name)) {}

CtrlState::~CtrlState() { free(mName); }

Component::Component(const char* name, const Compound* holder)
    : mName(copyName(name)), mHolder(const_cast<Compound*>(holder)), mClock(nullptr) {}

Component::~Component() { free(mName); }

bool Component::isAtom() const { return false; }
bool Component::isCompound() const { return false; }

Atom::Atom(const char* name, const Compound* holder)
    : Component(name, holder),
      mPorts(4),
      mClocks(4),
      mConstraints(4),
      mLinks(4),
      mCtrlStates(4),
      QUN_STATE(nullptr),
      mScheduler(nullptr) {}

// Members go in reverse order: control states, links (not owned), constraints, clocks, ports.
Atom::~Atom() {}

bool Atom::isAtom() const { return true; }

void Atom::initialize() {}

// The clock is dropped here because Compound::initialize(LogicalClock*) stores it in the atom's
// mClock before making this call.
void Atom::initialize(LogicalClock*) { initialize(); }

// Both values of a pair are read before the guard is tested, which keeps the argument list
// aligned. A port whose guard is 0 is left untouched, including an mSynced flag set earlier.
Port* Atom::sync(int nArgs, ...) {
  va_list ap;
  va_start(ap, nArgs);
  Port* internal = nullptr;
  for (int i = 0; i < nArgs; ++i) {
    Port* port = va_arg(ap, Port*);
    int guard = va_arg(ap, int);
    if (guard == 0) continue;
    // The internal port is returned without being marked. For the pairs (a,1), (i,1), (b,1) with i
    // internal, a is published, i is returned and b is not read.
    if (port->mInternal) {
      internal = port;
      break;
    }
    port->mSynced = true;
    // Clears a constraint left by an earlier timed offer; a connector would otherwise still treat
    // the port as timed.
    port->mConstraint = nullptr;
  }
  va_end(ap);
  return internal;
}

Port* Atom::rt_sync(int nPorts, ...) {
  va_list ap;
  va_start(ap, nPorts);
  Port* internal = nullptr;
  for (int i = 0; i < nPorts; ++i) {
    Port* port = va_arg(ap, Port*);
    int guard = va_arg(ap, int);
    Constraint* constraint = va_arg(ap, Constraint*);
    if (guard == 0 || port->mDominated) continue;
    // A timed internal port does not end the scan. It is published like the others, and
    // Compound::subactivate later collects it into the internal chain.
    if (port->mInternal && constraint == nullptr) {
      internal = port;
      break;
    }
    if (constraint != nullptr) constraint->applyDomination();
    port->mSynced = true;
    port->mConstraint = constraint;
  }
  va_end(ap);
  return internal;
}

void Atom::addPort(Port* port) {
  mPorts.add(port);
  internalPortsChanged();
}

void Atom::setChangedElsewhere(bool changed) {
  mChangedElsewhere = changed;
  internalPortsChanged();
}

// Both compounds are told because the one that walks this atom can differ from its holder. The
// value -1 matches no port count, so the next internalPorts() call rebuilds the list.
void Atom::internalPortsChanged() {
  mInternalPortsOf = -1;
  if (mHolder != nullptr) mHolder->componentsChanged();
  if (mWalkOwner != nullptr && mWalkOwner != mHolder) mWalkOwner->componentsChanged();
}

const std::vector<Port*>& Atom::internalPorts() {
  if (mInternalPortsOf != mPorts.count()) {
    mInternalPorts.clear();
    for (int i = 0; i < mPorts.count(); ++i)
      if (mPorts[i]->mInternal) mInternalPorts.push_back(mPorts[i]);
    mInternalPortsOf = mPorts.count();
  }
  return mInternalPorts;
}

void Atom::notifyDependentConn() {
  // Without a settings object there is no heap to feed.
  if (mScheduler == nullptr) return;
  // mQueued keeps a connector shared by several atoms from entering the heap twice.
  for (int i = 0; i < mLinks.count(); ++i) {
    Connector* c = mLinks[i];
    if (c->mQueued) continue;
    mScheduler->mPrioHeap.put(c);
    c->mQueued = true;
  }
}

void Atom::resetLink() {
  for (int i = 0; i < mLinks.count(); ++i) mLinks[i]->resetLink();
  // Its internal ports may be offered otherwise now.
  if (mWalkOwner != nullptr && !mQueued && !activation::hooksOff) {
    mQueued = true;
    mWalkOwner->queueItem(mWalkPos);
  }
}

// For {r, a, b, null}, n is 3 and r becomes a intersected with b. For {r, null} nothing is
// combined and r is not even reset.
void Atom::computePortConstraint(Constraint** table) {
  if (table == nullptr || table[0] == nullptr) return;
  int n = 0;
  while (table[n] != nullptr) ++n;
  if (n == 1) return;
  table[0]->reset();
  for (int i = 1; i < n; ++i) *table[0] &= *table[i];
}

// The constraints are installed before the unsupported case is tested, so a skipped priority still
// leaves both ports with their own constraints.
void Atom::applyPriority(Port* lPort, Constraint* lConstraint, Port* hPort,
                         Constraint* hConstraint) {
  lPort->mConstraint = lConstraint;
  hPort->mConstraint = hConstraint;
  if (lConstraint == nullptr && hConstraint != nullptr) {
    std::cerr << "WARNING: skip priority for ports with time constraints (not supported yet!) "
              << printable(lPort->name()) << "<" << printable(hPort->name()) << std::endl;
    return;
  }
  hPort->dominate(*lPort, QUN::Time(0));
}

Compound::Compound(const char* name, const Compound* holder)
    : Component(name, holder),
      mComponents(4),
      mConnectors(4),
      mPriorities(4),
      mLegals(nullptr),
      mInternals(nullptr) {}

// Members go in reverse order: priorities, connectors, then the sub-components.
Compound::~Compound() { delete mTree; }

bool Compound::isCompound() const { return true; }

void Compound::initialize() {
  for (int i = 0; i < mComponents.count(); ++i) mComponents[i]->initialize();
}

void Compound::initialize(LogicalClock* clock) {
  mClock = clock;
  for (int i = 0; i < mComponents.count(); ++i) {
    Component* c = mComponents[i];
    // Set before initialize so that a model's initialize code can already read clock().
    // Sub-compounds store the clock themselves.
    if (c->isAtom()) c->mClock = clock;
    c->initialize(clock);
  }
}

Connector* Compound::subactivate(bool opt) {
  // Rebuilt when the component count differs from the one recorded at the last build.
  if (mWalkOf != mComponents.count()) {
    mWalk.clear();
    for (int i = 0; i < mComponents.count(); ++i) {
      Component* component = mComponents[i];
      if (component->isCompound()) {
        mWalk.push_back(component);
      } else if (component->isAtom()) {
        // An atom held elsewhere would not tell this compound of its new ports: always seen.
        Atom* atom = static_cast<Atom*>(component);
        if (atom->mHolder != this || !atom->internalPorts().empty()) mWalk.push_back(atom);
      }
    }
    mWalkOf = mComponents.count();
  }
  Connector* legal = nullptr;
  Port* internals = nullptr;
  for (Component* component : mWalk) {
    if (component->isCompound()) {
      Compound* sub = static_cast<Compound*>(component);
      Connector* list = sub->activate(opt);
      if (list != nullptr) {
        // The tail is searched so that the sub-compound's list can be put in front of what was
        // gathered. Components A and B with lists a1, a2 and b1 give b1, a1, a2.
        Connector* last = list;
        while (last->mNext != nullptr) last = last->mNext;
        last->mNext = legal;
        legal = list;
      }
      if (sub->mInternals != nullptr) {
        Port* last = sub->mInternals;
        while (last->mNext != nullptr) last = last->mNext;
        last->mNext = internals;
        internals = sub->mInternals;
      }
    } else if (component->isAtom()) {
      Atom* atom = static_cast<Atom*>(component);
      // Only internal ports can qualify; most atoms have none.
      for (Port* port : atom->internalPorts()) {
        // Internal ports without a constraint do not arrive here: sync and rt_sync return them to
        // their caller instead of marking them synced.
        if (port->mInternal && port->mSynced && port->mConstraint != nullptr) {
          port->mNext = internals;
          internals = port;
        }
      }
    }
  }
  // An enclosing subactivate reads this right after activate returns, to splice it into its own
  // chain.
  mInternals = internals;
  return legal;
}

namespace {

// Marks the outermost activation as one pass over the tree.
struct ActivationPass {
  explicit ActivationPass(unsigned& pass, int& depth) : depth(depth) {
    // Nested activations share the number of the outermost one. Connector::eval compares it with
    // mPass to see whether a lower connector was already evaluated in this pass.
    if (depth++ == 0) ++pass;
  }
  ~ActivationPass() { --depth; }
  int& depth;
};

}  // namespace

Connector* Compound::activate(bool opt) {
  // Called from within an activation (subactivate): the whole walk, as the caller does.
  if (Connector::sPassDepth > 0) return activateWhole(opt);
  ActivationPass pass(Connector::sPass, Connector::sPassDepth);
  if (mWalkParent != nullptr) {
    // A part of a larger tree: that tree's kept lists no longer hold.
    Connector* legal = activateWhole(opt);
    forgetTree();
    return legal;
  }
  const activation::Mode mode = activation::mode();
  // Without opt every evaluation is redone, and Full mode asks for the whole walk. Both bypass the
  // incremental path and drop its tree afterwards.
  if (!opt || mode == activation::Mode::Full) {
    Connector* legal = activateWhole(opt);
    forgetTree();
    return legal;
  }
  if (mode == activation::Mode::Check) return activateChecked();
  return activateRoot();
}

Connector* Compound::activateWhole(bool opt) {
  Connector* legal = subactivate(opt);

  for (int i = 0; i < mConnectors.count(); ++i) {
    Connector* c = mConnectors[i];
    // A still valid evaluation is only linked again: evaluate would return at once.
    if (opt && c->mEval) {
      // Each legal connector goes to the head, so a compound's own connectors precede those of its
      // parts. The others get a null link so that no old chain hangs on them.
      if (!c->mSubconn && c->mLegal) {
        c->mNext = legal;
        legal = c;
      } else {
        c->mNext = nullptr;
      }
      continue;
    }
    // Tells Connector::eval that this connector is about to be linked here and need not be marked
    // dirty. Lower connectors reached through its ports still are.
    Connector::sProcessing = c;
    legal = c->evaluate(legal, c->mSubconn, opt);
    Connector::sProcessing = nullptr;
  }

  // Runs after the loop above because a priority needs the feasible interactions of both its sides
  // and the complete legal list.
  for (int i = 0; i < mPriorities.count(); ++i) {
    Connector* cut = nullptr;
    activation::applyPriority(mPriorities[i], legal, opt, cut);
  }

  for (int i = 0; i < mConnectors.count(); ++i) activation::cleanUp(mConnectors[i]);
  return legal;
}

Connector* Compound::selectExplored(Connector* legal) {
  activation::chainsTouched();
  Connector* head = nullptr;
  Connector* tail = nullptr;
  for (Connector* c = legal; c != nullptr;) {
    // Read first, since keeping c overwrites its link. Kept connectors are appended, so c1, c2, c3
    // with nothing to run in c2 becomes c1, c3 in the same order.
    Connector* next = c->mNext;
    noticeAbstractedTime(c, "exploration");
    // The selection is the left operand so that it also runs, and moves the list head, for a
    // connector marked dominated.
    if (c->selectExplored() || c->mDominated) {
      c->mNext = nullptr;
      if (tail != nullptr)
        tail->mNext = c;
      else
        head = c;
      tail = c;
    }
    c = next;
  }
  return head;
}

void Compound::noticeAbstractedTime(const Connector* c, const char* run) {
  // The flag belongs to this compound and is set only once a timed interaction is found, so
  // untimed connectors leave later calls free to report.
  if (mTimeNoticed) return;
  for (const Interaction* a = c->mFeasibleInter; a != nullptr; a = a->mNext) {
    if (a->mConstraint == nullptr) continue;
    mTimeNoticed = true;
    std::cerr << "WARNING: the model has timing constraints; " << run
              << " abstracts time (clocks stay at 0, each interaction runs at the first date "
                 "from 0 that its window admits)"
              << std::endl;
    return;
  }
}

void Compound::setup(const Scheduler* scheduler) {
  for (int i = 0; i < mPriorities.count(); ++i) mPriorities[i]->setup();
  for (int i = 0; i < mComponents.count(); ++i)
    if (mComponents[i]->isCompound()) static_cast<Compound*>(mComponents[i])->setup(scheduler);
}

void Compound::setStaticPrioLevel() {
  for (int i = 0; i < mPriorities.count(); ++i) mPriorities[i]->setupPrioLevel();
  for (int i = 0; i < mComponents.count(); ++i)
    if (mComponents[i]->isCompound()) static_cast<Compound*>(mComponents[i])->setStaticPrioLevel();
}

void Compound::initPrioHeap(Scheduler* s) {
  for (int i = 0; i < mConnectors.count(); ++i) {
    s->mPrioHeap.put(mConnectors[i]);
    // Goes with the put above: without it, Atom::notifyDependentConn would put the connector in
    // the heap a second time.
    mConnectors[i]->mQueued = true;
  }
  for (int i = 0; i < mComponents.count(); ++i) {
    Component* c = mComponents[i];
    if (c->isCompound())
      static_cast<Compound*>(c)->initPrioHeap(s);
    else if (c->isAtom())
      static_cast<Atom*>(c)->mScheduler = s;
  }
}

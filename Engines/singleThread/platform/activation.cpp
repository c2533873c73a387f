// Activation whose cost follows what changed: each compound keeps its part of the legal list
// and of the internal chain, and a compound that nothing reached since the last activation
// hands its part back as it was. What reaches it: a connector reset or evaluated outside its
// compound's visit (queued in that compound), a priority reset, an atom executed or reset
// (its internal ports are gathered again), and priorities whose guard() is the model's
// (their compound is visited at every activation).
#include "internal/activation.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <typeinfo>
#include <unordered_set>

#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "port.hpp"
#include "priority.hpp"

namespace activation {

bool hooksOff = false;
// Silences warnSubconnectors. activateChecked raises it around the reference activation, so that a
// skipped priority is not reported by both runs of one checked activation.
bool warningsOff = false;
// Read and cleared together by takeChainsTouched. When it was set, an incremental activation
// threads the chains again even through compounds that did not change.
bool touched = false;

namespace {

bool modeRead = false;
Mode theMode = Mode::Incremental;

// An unset or empty variable means incremental. An unknown value means the same after a warning,
// so a typing mistake does not stop the run. The comparison is exact: "Full" counts as unknown.
Mode modeFromEnvironment() {
  const char* v = std::getenv("QUN_EXECUTE");
  if (v == nullptr || *v == '\0' || std::strcmp(v, "incremental") == 0) return Mode::Incremental;
  if (std::strcmp(v, "full") == 0) return Mode::Full;
  if (std::strcmp(v, "check") == 0) return Mode::Check;
  std::fprintf(stderr, "WARNING: QUN_EXECUTE=%s is none of incremental, full, check: ignored\n",
               v);
  return Mode::Incremental;
}

const char* nameOf(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

// The environment is read at the first call and the answer kept, so changing the variable later
// has no effect. A setMode made before that call sets modeRead and so wins over the environment.
Mode mode() {
  if (!modeRead) {
    theMode = modeFromEnvironment();
    modeRead = true;
  }
  return theMode;
}

void setMode(Mode m) {
  theMode = m;
  modeRead = true;
}

// Reading clears the flag. activateRoot also calls it before a whole activation and drops the
// result: the rebuild threads the chains anyway, and a flag left set would cost a needless relink
// at the next activation.
bool takeChainsTouched() {
  const bool t = touched;
  touched = false;
  return t;
}

namespace {

void describeConnector(std::ostream& out, Connector* c) {
  out << "  " << nameOf(c->name()) << (c->mEval ? " eval" : "") << (c->mLegal ? " legal" : "")
      << (c->mRecomputexPort ? " recompute" : "") << " next="
      << (c->mNext != nullptr ? nameOf(c->mNext->name()) : "-") << ":";
  activation::describeFeasible(out, c);
  out << "\n";
}

// The seen set ends the recursion when a compound is reached twice, so a shared or cyclic
// composition is printed once. Internal ports are written in chain order, so the same ports
// offered in another order give a different text.
void describeCompound(std::ostream& out, Compound* c, std::unordered_set<Compound*>& seen) {
  if (!seen.insert(c).second) return;
  out << "compound " << nameOf(c->name()) << " internals:";
  for (Port* p = c->mInternals; p != nullptr; p = p->mNext) out << " " << p->label();
  out << "\n";
  for (int i = 0; i < c->mConnectors.count(); ++i) describeConnector(out, c->mConnectors[i]);
  for (int i = 0; i < c->mPriorities.count(); ++i) {
    Priority* p = c->mPriorities[i];
    out << "  priority " << i << (p->mEvaluated ? " evaluated" : "")
        << (p->mApplied ? " applied" : "") << "\n";
  }
  for (int i = 0; i < c->mComponents.count(); ++i)
    if (c->mComponents[i]->isCompound())
      describeCompound(out, static_cast<Compound*>(c->mComponents[i]), seen);
}

}  // namespace

// Ports are written by position, each followed by a comma: a dominated interaction that
// synchronises ports 0 and 2 comes out as " {0,2,}d". An exported port follows as x+ or x-,
// according to its mSynced flag.
void describeFeasible(std::ostream& out, const Connector* c) {
  for (const Interaction* a = c->mFeasibleInter; a != nullptr; a = a->mNext) {
    out << " {";
    for (int i = 0; i < c->mPorts.count() && i < 128; ++i)
      if (a->mSynced.in(i)) out << i << ",";
    out << "}" << (a->mDominated ? "d" : "");
    if (a->mConstraint != nullptr) out << *a->mConstraint;
  }
  if (c->mxPort != nullptr) {
    out << " x" << (c->mxPort->mSynced ? "+" : "-");
    if (c->mxPort->mConstraint != nullptr) out << *c->mxPort->mConstraint;
  }
}

// This text is the equality test of activateChecked, so a piece of state left out here is a
// difference the check cannot see. Objects appear by name or position, not by address.
std::string describe(Compound* root, Connector* legal) {
  std::ostringstream out;
  out << "legal:";
  for (Connector* c = legal; c != nullptr; c = c->mNext) out << " " << nameOf(c->name());
  out << "\n";
  std::unordered_set<Compound*> seen;
  describeCompound(out, root, seen);
  return out.str();
}

namespace {

// What an activation may change, kept so that the reference activation of the checking mode
// can be undone before the incremental one runs from the same state.
class Snapshot {
 public:
  // Everything is captured in the constructor. The snapshot owns the constraint copies it makes
  // and frees them in the destructor; copying is deleted because two snapshots would free the same
  // ones.
  explicit Snapshot(Compound* root) { take(root); }
  ~Snapshot() {
    for (auto& i : mInters) delete i.constraint;
    for (auto& p : mPorts) delete p.constraint;
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // Writes the kept values back through raw pointers, so every recorded object must still exist.
  // Constraints are assigned from the copies, not handed over, which leaves the copies to the
  // destructor.
  void restore() {
    for (auto& c : mConnectors) {
      Connector* x = c.c;
      x->mLegal = c.legal;
      x->mFeasibleInter = c.feasible;
      x->mNext = c.next;
      x->mEval = c.eval;
      x->mRecomputexPort = c.recompute;
    }
    for (auto& i : mInters) {
      Interaction* x = i.i;
      x->mDominated = i.dominated;
      x->mNext = i.next;
      restoreConstraint(x->mConstraint, i.constraint);
    }
    for (auto& p : mPorts) {
      p.p->mSynced = p.synced;
      p.p->mNext = p.next;
      // Constraints are copied for exported ports alone. For an atom's internal port the kept
      // pointer is null, and restoring from it would delete the constraint the atom offers.
      if (p.owned) restoreConstraint(p.p->mConstraint, p.constraint);
    }
    for (auto& p : mPriorities) {
      p.p->mEvaluated = p.evaluated;
      p.p->mApplied = p.applied;
    }
    for (auto& c : mCompounds) c.first->mInternals = c.second;
    for (auto& p : mPasses) ActivationTree::passOf(p.first) = p.second;
  }

 private:
  // None kept: the one made since is deleted. None now: a new one is built from the copy. Both
  // present: the value is assigned in place, so the object keeps its address for whoever else
  // points at it.
  static void restoreConstraint(Constraint*& now, const Constraint* then) {
    if (then == nullptr) {
      delete now;
      now = nullptr;
    } else if (now == nullptr) {
      now = new Constraint(*then);
    } else {
      *now = *then;
    }
  }

  void addConnector(Connector* c) {
    if (!mSeenConnectors.insert(c).second) return;
    mConnectors.push_back({c, c->mLegal, c->mFeasibleInter, c->mNext, c->mEval,
                           c->mRecomputexPort});
    mPasses.push_back({c, ActivationTree::passOf(c)});
    for (Interaction* i : ActivationTree::interactionsOf(c))
      mInters.push_back({i, i->mDominated, i->mNext,
                         i->mConstraint != nullptr ? new Constraint(*i->mConstraint) : nullptr});
    if (c->mxPort != nullptr) addPort(c->mxPort, true);
    // A port held by another connector leads to that connector, so nested ones are recorded even
    // if no compound lists them. The seen set keeps a connector reached by several paths from
    // being recorded twice.
    for (int k = 0; k < c->mPorts.count(); ++k) {
      Port* p = c->mPorts[k];
      if (p->mConnHolder != nullptr) addConnector(p->mConnHolder);
    }
  }

  void addPort(Port* p, bool owned) {
    mPorts.push_back({p, p->mSynced, p->mNext, owned,
                      owned && p->mConstraint != nullptr ? new Constraint(*p->mConstraint)
                                                         : nullptr});
  }

  void take(Compound* c) {
    if (!mSeenCompounds.insert(c).second) return;
    mCompounds.push_back({c, c->mInternals});
    for (int i = 0; i < c->mConnectors.count(); ++i) addConnector(c->mConnectors[i]);
    for (int i = 0; i < c->mPriorities.count(); ++i) {
      Priority* p = c->mPriorities[i];
      mPriorities.push_back({p, p->mEvaluated, p->mApplied});
    }
    // Goes through all components, not the compound's kept walk, which may be stale or not built
    // yet when the snapshot is taken.
    for (int i = 0; i < c->mComponents.count(); ++i) {
      Component* k = c->mComponents[i];
      if (k->isCompound()) {
        take(static_cast<Compound*>(k));
      } else if (k->isAtom()) {
        Atom* a = static_cast<Atom*>(k);
        for (int j = 0; j < a->mPorts.count(); ++j)
          if (a->mPorts[j]->mInternal) addPort(a->mPorts[j], false);
      }
    }
  }

  struct ConnectorState {
    Connector* c;
    bool legal;
    Interaction* feasible;
    Connector* next;
    bool eval;
    bool recompute;
  };
  struct InterState {
    Interaction* i;
    bool dominated;
    Interaction* next;
    Constraint* constraint;
  };
  struct PortState {
    Port* p;
    bool synced;
    Port* next;
    bool owned;
    Constraint* constraint;
  };
  struct PriorityState {
    Priority* p;
    bool evaluated;
    bool applied;
  };
  std::unordered_set<Connector*> mSeenConnectors;
  std::unordered_set<Compound*> mSeenCompounds;
  std::vector<ConnectorState> mConnectors;
  std::vector<std::pair<Connector*, unsigned>> mPasses;
  std::vector<InterState> mInters;
  std::vector<PortState> mPorts;
  std::vector<PriorityState> mPriorities;
  std::vector<std::pair<Compound*, Port*>> mCompounds;
};

}  // namespace
}  // namespace activation

namespace {

// A visit of the places queued in a compound, in ascending order. Places queued during the
// visit after the current one are visited too; those at or before it stay queued, for the next
// activation, as the whole walk would leave them.
class Visit {
 public:
  Visit(std::vector<int>& queue, std::vector<int>& batch) : mQueue(queue), mBatch(batch) {
    // The swap leaves the queue empty, so what is queued during the visit can be told from what
    // was there before. The batch buffer is shared by successive visits of one compound: starting
    // a visit clears it, so the previous one must be finished.
    mBatch.clear();
    mBatch.swap(mQueue);
    std::sort(mBatch.begin(), mBatch.end());
  }
  // The smallest place queued after `cur`, or INT_MAX; `take` moves past it.
  int peek(int cur) {
    // New places are merged before the next one is chosen. Skipping everything up to `cur` also
    // makes a place queued several times count once.
    if (!mQueue.empty()) fold(cur);
    while (mAt < mBatch.size() && mBatch[mAt] <= cur) ++mAt;
    return mAt < mBatch.size() ? mBatch[mAt] : INT_MAX;
  }
  void take() { ++mAt; }

 private:
  // With `cur` 3, {5,8} left in the batch and {2,6} newly queued, 6 goes between 5 and 8, while 2
  // is moved to the front of the queue and stays there. The search starts at mAt because places
  // before it are done.
  void fold(int cur) {
    size_t kept = 0;
    for (int place : mQueue) {
      if (place > cur)
        mBatch.insert(std::upper_bound(mBatch.begin() + static_cast<long>(mAt), mBatch.end(), place),
                      place);
      else
        mQueue[kept++] = place;
    }
    mQueue.resize(kept);
  }
  std::vector<int>& mQueue;
  std::vector<int>& mBatch;
  size_t mAt = 0;
};

// Does not look for duplicates: the caller checks mInOwnLegal first, so an index enters mOwnLegal
// once.
void insertSorted(std::vector<int>& v, int x) { v.insert(std::lower_bound(v.begin(), v.end(), x), x); }

void eraseSorted(std::vector<int>& v, int x) {
  auto it = std::lower_bound(v.begin(), v.end(), x);
  if (it != v.end() && *it == x) v.erase(it);
}

}  // namespace

// Returned by reference because Snapshot both reads the counter and writes it back.
unsigned& ActivationTree::passOf(Connector* c) { return c->mPass; }

std::vector<Interaction*>& ActivationTree::interactionsOf(Connector* c) { return c->mInteractions; }

namespace activation {

namespace {

// Called once at least one of the two is known to be a subconnector: the last branch blames `high`
// without testing it. A null `high` stands for a priority over all other connectors, printed as
// "_".
void warnSubconnectors(Connector* low, Connector* high) {
  if (warningsOff) return;
  std::cerr << "WARNING: skip priority " << nameOf(low->name()) << " < ";
  if (high == nullptr) {
    std::cerr << "_: " << nameOf(low->name()) << " is a subconnector!" << std::endl;
    return;
  }
  std::cerr << nameOf(high->name()) << ": ";
  if (low->isSubconnSameHolder() && high->isSubconnSameHolder())
    std::cerr << nameOf(low->name()) << " and " << nameOf(high->name()) << " are subconnectors!";
  else if (low->isSubconnSameHolder())
    std::cerr << nameOf(low->name()) << " is a subconnector!";
  else
    std::cerr << nameOf(high->name()) << " is a subconnector!";
  std::cerr << std::endl;
}

}  // namespace

// Runs after the priorities, since they can still set mRecomputexPort. Dominated interactions are
// passed over. The flag is cleared before the exported port is computed, so a request raised
// during that work is not lost.
void cleanUp(Connector* c) {
  for (Interaction* a = c->mFeasibleInter; a != nullptr; a = a->mNext)
    if (a->mConstraint != nullptr && !a->mDominated) a->mConstraint->applyDomination();
  if (c->mRecomputexPort) {
    c->mRecomputexPort = false;
    c->computexPort();
    c->resetDependentLinks();
  }
}

// Returns false when the priority was skipped for a subconnector; mEvaluated is then left alone
// and the caller queues it again. `cut` receives the low connector if at least one pair was
// applied, else null. The guard is tested before the mEvaluated shortcut, so a guard that turns
// true is not missed because of the shortcut, provided mEvaluated was reset.
bool applyPriority(Priority* p, Connector* legal, bool opt, Connector*& cut) {
  cut = nullptr;
  if (!p->guard()) {
    p->mEvaluated = true;
    return true;
  }
  // A full evaluation has rebuilt every interaction, so every priority must be applied again.
  if (opt && p->mEvaluated) return true;
  Interaction* low = p->mLow;
  Connector* L = low->mConnector;
  Interaction* high = p->mHigh;
  bool eq = false;
  if (high != nullptr) {
    Connector* H = high->mConnector;
    if (L->mSubconnSameHolder || H->mSubconnSameHolder) {
      warnSubconnectors(L, H);
      return false;
    }
    // Each feasible interaction of the low side that contains `low` meets each one of the high
    // side that contains `high`, with no stop at the first match. `eq` is required by isSubset and
    // not used here.
    for (Interaction* a = L->mFeasibleInter; a != nullptr; a = a->mNext) {
      if (!low->isSubset(a, eq)) continue;
      for (Interaction* b = H->mFeasibleInter; b != nullptr; b = b->mNext) {
        if (!high->isSubset(b, eq)) continue;
        p->apply(*a, *b);
        L->mRecomputexPort = true;
        cut = L;
      }
    }
  } else {
    if (L->mSubconnSameHolder) {
      warnSubconnectors(L, nullptr);
      return false;
    }
    // Without a high side, the opponents are all feasible interactions of the other connectors in
    // `legal`. That list must therefore be complete before priorities run; L itself is left out so
    // that it does not compete with itself.
    for (Interaction* a = L->mFeasibleInter; a != nullptr; a = a->mNext) {
      if (!low->isSubset(a, eq)) continue;
      for (Connector* c = legal; c != nullptr; c = c->mNext) {
        if (c == L) continue;
        for (Interaction* b = c->mFeasibleInter; b != nullptr; b = b->mNext) {
          p->apply(*a, *b);
          L->mRecomputexPort = true;
          cut = L;
        }
      }
    }
  }
  p->mEvaluated = true;
  return true;
}

}  // namespace activation

// A count is never -1, so the next scan is sure to rebuild mWalk, even when one component was
// replaced by another and the count stayed the same.
void Compound::componentsChanged() {
  mWalkOf = -1;
  // The walk of this compound changes: the tree is scanned again at its next activation.
  if (ActivationTree* tree = treeOf()) {
    tree->valid = false;
    tree->irregular = false;
  }
}

// Climbs to the root of the last scan, where the tree is kept. The result is null if that root has
// not been activated through activateRoot.
ActivationTree* Compound::treeOf() {
  Compound* c = this;
  // A walk parent is set only by a scan, which finds no cycle.
  while (c->mWalkParent != nullptr) c = c->mWalkParent;
  return c->mTree;
}

void Compound::forgetTree() {
  if (ActivationTree* tree = treeOf()) tree->valid = false;
}

// Keeps the rule that a changed compound is queued in its parent, up to the root. That is why the
// climb may stop at the first compound already marked: those above it were told before.
void Compound::noteChange() {
  if (mChanged) return;
  mChanged = true;
  if (mWalkParent != nullptr) {
    mWalkParent->mItemQueue.push_back(mWalkPos);
    mWalkParent->noteChange();
  }
}

// The place is pushed even if the compound is already marked as changed; only the notice to the
// parents is saved. Repeated places are harmless, as Visit merges them.
void Compound::queueItem(int pos) {
  mItemQueue.push_back(pos);
  noteChange();
}

void Compound::queueConnector(int index) {
  mConnectorQueue.push_back(index);
  noteChange();
}

void Compound::queuePriority(int index) {
  mPriorityQueue.push_back(index);
  noteChange();
}

namespace {

// A port is offered if it is internal, synchronised and has a constraint. The order of
// internalPorts is kept, since it decides the order in the chain.
void refreshOffered(Atom* atom, std::vector<Port*>& offered) {
  offered.clear();
  for (Port* port : atom->internalPorts())
    if (port->mInternal && port->mSynced && port->mConstraint != nullptr) offered.push_back(port);
}

}  // namespace

// Chooses between a whole activation followed by a new scan and a visit of what changed. Without a
// valid tree there are no kept parts to trust, so the first activation is a whole one.
Connector* Compound::activateRoot() {
  if (mTree == nullptr) mTree = new ActivationTree;
  ActivationTree& tree = *mTree;
  if (!tree.valid || tree.irregular) {
    activation::takeChainsTouched();
    return rebuildAfter(activateWhole(true));
  }
  // Components, connectors or priorities added to the root without a word.
  if (mWalkOf != mComponents.count() || tree.connectors != mConnectors.count() ||
      tree.priorities != mPriorities.count()) {
    activation::takeChainsTouched();
    return rebuildAfter(activateWhole(true));
  }
  // Marking is enough for compounds with model-defined guards: activateChanged goes through
  // mGuarded even when nothing is queued. Atoms that can change without notice are queued one by
  // one, with mQueued preventing a second entry.
  for (Compound* c : tree.alwaysCompounds) c->noteChange();
  for (auto& item : tree.alwaysItems) {
    Atom* atom = static_cast<Atom*>(item.first->mWalk[item.second]);
    if (atom->mQueued) continue;
    atom->mQueued = true;
    item.first->queueItem(item.second);
  }
  // Taken after the queues are filled. If nothing changed and no chain was disturbed, the kept
  // head is returned without visiting anything.
  const bool relink = activation::takeChainsTouched();
  if (!mChanged && !relink) return mHead;
  return activateChanged(relink);
}

// Runs the whole activation first, describes it, undoes it, then runs the incremental one from the
// same state. The description must precede restore(), which wipes out what it reports. The inner
// block frees the snapshot's copies before the second run. A difference ends the process.
Connector* Compound::activateChecked() {
  Connector* full = nullptr;
  std::string whole;
  {
    activation::Snapshot before(this);
    activation::hooksOff = true;
    activation::warningsOff = true;
    full = activateWhole(true);
    whole = activation::describe(this, full);
    activation::hooksOff = false;
    activation::warningsOff = false;
    before.restore();
  }
  Connector* legal = activateRoot();
  const std::string incremental = activation::describe(this, legal);
  if (incremental != whole) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Execution check failed: activating only what changed gives\n%swhere "
                 "activating everything gives\n%s",
                 incremental.c_str(), whole.c_str());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
  }
  return legal;
}

namespace {

// A compound's part of the legal list and of the internal chain while it is threaded: every
// part is pushed in front, as the whole walk pushes.
struct Parts {
  // Head and tail are both null or both set, for connectors and for ports. Pushing A then B gives
  // B -> A with A still the tail. The first push links to a null head, which also cuts any old
  // link the tail carried.
  Connector* head = nullptr;
  Connector* tail = nullptr;
  Port* ints = nullptr;
  Port* intsTail = nullptr;

  // A sub-compound's parts.
  void push(Connector* subHead, Connector* subTail, Port* subInts, Port* subIntsTail) {
    // Joining costs the same whatever the length of the part. It also makes the sub-compound's
    // last link run on into its parent's chain, so a part is bounded by its tail, not by a null
    // link.
    if (subHead != nullptr) {
      subTail->mNext = head;
      head = subHead;
      if (tail == nullptr) tail = subTail;
    }
    if (subInts != nullptr) {
      subIntsTail->mNext = ints;
      ints = subInts;
      if (intsTail == nullptr) intsTail = subIntsTail;
    }
  }
  void push(const std::vector<Port*>& ports) {
    for (Port* p : ports) {
      p->mNext = ints;
      ints = p;
      if (intsTail == nullptr) intsTail = p;
    }
  }
  void push(Connector* c) {
    c->mNext = head;
    head = c;
    if (tail == nullptr) tail = c;
  }
};

}  // namespace

// Threads the chains from the kept lists without evaluating anything. With `deep`, sub-compounds
// are relinked first, because their heads and tails are used right after; the scan passes false
// since it has already relinked the children.
void Compound::relinkOnly(bool deep) {
  Parts parts;
  for (int pos : mActive) {
    Component* item = mWalk[pos];
    if (item->isCompound()) {
      Compound* sub = static_cast<Compound*>(item);
      if (deep) sub->relinkOnly();
      parts.push(sub->mHead, sub->mTail, sub->mInternals, sub->mInternalsTail);
    } else {
      parts.push(static_cast<Atom*>(item)->mOffered);
    }
  }
  for (int index : mOwnLegal) parts.push(mConnectors[index]);
  mHead = parts.head;
  mTail = parts.tail;
  mInternals = parts.ints;
  mInternalsTail = parts.intsTail;
}

// Works in a fixed order: components, connectors, priorities, then clean-up. Each stage uses the
// results of the one before. `relink` makes unchanged sub-compounds thread their parts again too.
Connector* Compound::activateChanged(bool relink) {
  // Cleared first, so that a change noted during this visit marks the compound, and queues it in
  // its parent, once more.
  mChanged = false;
  // A component added without a word: scanned again at the next activation.
  if (mWalkOf != mComponents.count()) forgetTree();
  Parts parts;

  // The walk: queued items are activated or gathered again, the others only linked.
  std::vector<int>& active = mSpare;
  active.clear();
  size_t a = 0;
  int cur = -1;
  Visit items(mItemQueue, mBatch);
  // Merges two ascending sequences. With mActive {1,4} and queue {4,6}, place 1 is only linked, 4
  // is refreshed and linked once, and 6 is refreshed and joins the active ones if it now offers
  // something.
  for (;;) {
    const int queued = items.peek(cur);
    const int kept = a < mActive.size() ? mActive[a] : INT_MAX;
    const int pos = std::min(queued, kept);
    if (pos == INT_MAX) break;
    const bool dirty = pos == queued;
    if (dirty) items.take();
    if (pos == kept) ++a;
    cur = pos;
    Component* item = mWalk[pos];
    if (item->isCompound()) {
      Compound* sub = static_cast<Compound*>(item);
      if (dirty)
        sub->activateChanged(relink);
      else if (relink)
        sub->relinkOnly();
      parts.push(sub->mHead, sub->mTail, sub->mInternals, sub->mInternalsTail);
      // An item that contributes nothing drops out of mActive, and later activations skip it until
      // it is queued again.
      if (sub->mHead != nullptr || sub->mInternals != nullptr) active.push_back(pos);
    } else {
      Atom* atom = static_cast<Atom*>(item);
      if (dirty) {
        // Cleared before the ports are gathered, so that a later change can queue the atom again.
        atom->mQueued = false;
        refreshOffered(atom, atom->mOffered);
      }
      parts.push(atom->mOffered);
      if (!atom->mOffered.empty()) active.push_back(pos);
    }
  }
  mActive.swap(active);
  mInternals = parts.ints;
  mInternalsTail = parts.intsTail;
  const bool itemsLater = !mItemQueue.empty();

  // The queued connectors, in array order: evaluated where invalid, then listed or not.
  std::vector<int>& visited = mVisited;
  visited.clear();
  auto visit = [this, &visited](int index) {
    Connector* c = mConnectors[index];
    // Cleared before the evaluation: a connector made dirty while it is evaluated can then be
    // queued again for the next activation.
    c->mQueuedDirty = false;
    if (!c->mEval) {
      Connector::sProcessing = c;
      c->eval(true);
      Connector::sProcessing = nullptr;
    }
    const bool listed = !c->mSubconn && c->mLegal;
    // An unlisted connector must not keep its former link, which would still lead into the list.
    if (!listed) c->mNext = nullptr;
    // mInOwnLegal mirrors membership in mOwnLegal, so the sorted list is edited only when the
    // connector enters or leaves.
    if (listed != c->mInOwnLegal) {
      c->mInOwnLegal = listed;
      if (listed)
        insertSorted(mOwnLegal, index);
      else
        eraseSorted(mOwnLegal, index);
    }
    visited.push_back(index);
  };
  const int n = mConnectors.count();
  // The limit is a quarter: with 100 connectors, 25 queued ones are enough to go through the
  // flags, while 24 are sorted.
  if (mConnectorQueue.size() * 4 >= static_cast<size_t>(n)) {
    // Most of them (a state restored): their flags in array order cost less than sorting.
    mConnectorQueue.clear();
    // The flag is read as the index is reached, so a connector queued further on during the walk
    // is still visited, as Visit would do.
    for (int index = 0; index < n; ++index)
      if (mConnectors[index]->mQueuedDirty) visit(index);
    // Queued during the walk: those passed already stay queued.
    size_t kept = 0;
    // A visited connector has its flag down, so its entry is dropped; an entry whose flag is still
    // up was queued after its index had passed.
    for (int index : mConnectorQueue)
      if (mConnectors[index]->mQueuedDirty) mConnectorQueue[kept++] = index;
    mConnectorQueue.resize(kept);
  } else {
    cur = -1;
    Visit connectors(mConnectorQueue, mBatch);
    for (;;) {
      const int index = connectors.peek(cur);
      if (index == INT_MAX) break;
      connectors.take();
      cur = index;
      visit(index);
    }
  }
  const bool connectorsLater = !mConnectorQueue.empty();
  // Own connectors go in after those of the components and by ascending index, so the highest
  // index ends up at the head. From here on the list is complete for the priorities.
  for (int index : mOwnLegal) parts.push(mConnectors[index]);

  // The priorities reset since, and those whose guard() is the model's, in array order.
  std::vector<int> cut;
  size_t g = 0;
  cur = -1;
  std::vector<int> later;
  Visit priorities(mPriorityQueue, mBatch);
  for (;;) {
    const int queued = priorities.peek(cur);
    const int guarded = g < mGuarded.size() ? mGuarded[g] : INT_MAX;
    const int index = std::min(queued, guarded);
    if (index == INT_MAX) break;
    if (index == queued) priorities.take();
    if (index == guarded) ++g;
    cur = index;
    Priority* p = mPriorities[index];
    p->mQueued = false;
    Connector* L = nullptr;
    // A skipped priority stays unevaluated and is tried again at the next activation.
    if (!activation::applyPriority(p, parts.head, true, L)) later.push_back(index);
    if (L == nullptr) continue;
    // A low connector of this compound is cleaned up below. One owned by another compound is
    // reported to its owner instead, since mOwnerIndex means nothing in this compound's array.
    if (L->mOwner == this)
      cut.push_back(L->mOwnerIndex);
    else
      L->markDirty();
  }
  for (int index : later) {
    Priority* p = mPriorities[index];
    // It may have been queued again since its visit; a second entry is avoided.
    if (p->mQueued) continue;
    p->mQueued = true;
    mPriorityQueue.push_back(index);
  }
  const bool prioritiesLater = !mPriorityQueue.empty();

  // Only connectors evaluated, cut by a priority or queued again can have intervals marked
  // dominated or an exported port to recompute.
  std::vector<int>& clean = visited;
  // `visited` is already ascending and without repeats, so the sort is needed only when something
  // is added: {1,4} with cut {4,7} gives {1,4,7}, and connector 4 is cleaned up once.
  if (!cut.empty() || !mConnectorQueue.empty()) {
    clean.insert(clean.end(), cut.begin(), cut.end());
    clean.insert(clean.end(), mConnectorQueue.begin(), mConnectorQueue.end());
    std::sort(clean.begin(), clean.end());
    clean.erase(std::unique(clean.begin(), clean.end()), clean.end());
  }
  for (int index : clean) activation::cleanUp(mConnectors[index]);

  // Places left in a queue mark the compound again; otherwise the next activation would pass it
  // by.
  if (itemsLater || connectorsLater || prioritiesLater) noteChange();
  mHead = parts.head;
  mTail = parts.tail;
  return parts.head;
}


// Turns the result of a whole activation into the kept state: owners and positions, active items,
// own legal connectors and queues. activateRoot must have created mTree before.
Connector* Compound::rebuildAfter(Connector* legal) {
  ActivationTree& tree = *mTree;
  // One count for every tree: an object scanned in another tree before carries its stamp.
  static unsigned stamps = 0;
  // A fresh number for each scan makes old stamps invalid without a pass to clear them: an object
  // carrying the current stamp was met in this very scan.
  stamps += 2;
  tree.stamp = stamps;
  const unsigned stamp = tree.stamp;
  tree.irregular = false;
  tree.alwaysCompounds.clear();
  tree.alwaysItems.clear();
  // The stamp also records membership of the legal list, from which the scan fills mOwnLegal.
  for (Connector* c = legal; c != nullptr; c = c->mNext) {
    // A chain that comes back on itself is not one this walk makes.
    if (c->mChainStamp == stamp) {
      tree.irregular = true;
      break;
    }
    c->mChainStamp = stamp;
  }
  // Collected before the scan, because relinkOnly rewrites the links of this chain.
  std::unordered_set<Port*> offered;
  for (Port* p = mInternals; p != nullptr; p = p->mNext)
    if (!offered.insert(p).second) {
      tree.irregular = true;
      break;
    }

  // Depth first, components before connectors, as activation goes.
  std::function<void(Compound*, Compound*, int)> scan = [&](Compound* c, Compound* parent,
                                                            int pos) {
    // Reached by a second path. Owner and position have room for one place only, so such a tree
    // cannot be kept; returning here also ends the recursion on a cycle.
    if (c->mScanStamp == stamp) {
      tree.irregular = true;
      return;
    }
    if (c != this) {
      // Activated on its own before: its own kept lists are of no use now.
      delete c->mTree;
      c->mTree = nullptr;
    }
    c->mScanStamp = stamp;
    c->mWalkParent = parent;
    c->mWalkPos = pos;
    c->mChanged = false;
    c->mItemQueue.clear();
    c->mConnectorQueue.clear();
    c->mPriorityQueue.clear();
    c->mActive.clear();
    c->mOwnLegal.clear();
    c->mGuarded.clear();
    // The same walk as the whole activation's.
    if (c->mWalkOf != c->mComponents.count()) {
      c->mWalk.clear();
      for (int i = 0; i < c->mComponents.count(); ++i) {
        Component* component = c->mComponents[i];
        if (component->isCompound()) {
          c->mWalk.push_back(component);
        } else if (component->isAtom()) {
          Atom* atom = static_cast<Atom*>(component);
          // An atom held here without internal ports has nothing to offer and is left out. One
          // with another holder stays in, and is gathered again at every activation.
          if (atom->mHolder != c || !atom->internalPorts().empty()) c->mWalk.push_back(atom);
        }
      }
      c->mWalkOf = c->mComponents.count();
    }
    for (int k = 0; k < static_cast<int>(c->mWalk.size()); ++k) {
      Component* item = c->mWalk[k];
      if (item->isCompound()) {
        Compound* sub = static_cast<Compound*>(item);
        // The child is scanned first: its chains and its mChanged, read just below, are set by
        // that call.
        scan(sub, c, k);
        if (sub->mHead != nullptr || sub->mInternals != nullptr) c->mActive.push_back(k);
        if (sub->mChanged) c->mItemQueue.push_back(k);
        continue;
      }
      Atom* atom = static_cast<Atom*>(item);
      if (atom->mScanStamp == stamp) {
        tree.irregular = true;
        continue;
      }
      atom->mScanStamp = stamp;
      atom->mWalkOwner = c;
      atom->mWalkPos = k;
      // Filled from the chain the whole activation made rather than from the ports' present state,
      // so the kept part matches the list being returned.
      atom->mOffered.clear();
      for (Port* port : atom->internalPorts())
        if (offered.count(port) != 0) atom->mOffered.push_back(port);
      if (!atom->mOffered.empty()) c->mActive.push_back(k);
      if (atom->mHolder != c || atom->changedElsewhere()) tree.alwaysItems.push_back({c, k});
      if (atom->mQueued) c->mItemQueue.push_back(k);
    }
    for (int i = 0; i < c->mConnectors.count(); ++i) {
      Connector* x = c->mConnectors[i];
      if (x->mScanStamp == stamp) {
        tree.irregular = true;
        continue;
      }
      x->mScanStamp = stamp;
      x->mOwner = c;
      x->mOwnerIndex = i;
      x->mInOwnLegal = x->mChainStamp == stamp;
      if (x->mInOwnLegal) c->mOwnLegal.push_back(i);
      // Work left over from the whole activation is carried into the queue. The flag is raised
      // along with the entry, as the walk by flags in activateChanged relies on it.
      if (!x->mEval || x->mRecomputexPort || x->mQueuedDirty) {
        x->mQueuedDirty = true;
        c->mConnectorQueue.push_back(i);
      }
    }
    for (int i = 0; i < c->mPriorities.count(); ++i) {
      Priority* p = c->mPriorities[i];
      if (p->mScanStamp == stamp) {
        tree.irregular = true;
        continue;
      }
      p->mScanStamp = stamp;
      p->mOwner = c;
      p->mOwnerIndex = i;
      // A derived priority may decide from anything in the model.
      if (typeid(*p) != typeid(Priority)) c->mGuarded.push_back(i);
      // Priorities skipped by the whole activation are still unevaluated, so they are queued for
      // another try.
      if (!p->mEvaluated || p->mQueued) {
        p->mQueued = true;
        c->mPriorityQueue.push_back(i);
      }
    }
    if (!c->mGuarded.empty()) tree.alwaysCompounds.push_back(c);
    // Set directly instead of through noteChange: the parent reads it when this scan returns and
    // queues the child itself.
    c->mChanged = !c->mItemQueue.empty() || !c->mConnectorQueue.empty() ||
                  !c->mPriorityQueue.empty();
    // This compound's part of the list, threaded as the whole walk threaded it.
    c->relinkOnly(false);
  };
  scan(this, nullptr, -1);
  mWalkParent = nullptr;
  tree.connectors = mConnectors.count();
  tree.priorities = mPriorities.count();
  // A tree found irregular stays invalid, so the next activation is whole again and scans anew.
  tree.valid = !tree.irregular;
  if (tree.irregular) return legal;
  return mHead;
}

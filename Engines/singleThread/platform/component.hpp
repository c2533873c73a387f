// The component tree: atoms (state machines offering ports) and compounds (components,
// connectors and priorities).
#ifndef QUN_COMPONENT_HPP
#define QUN_COMPONENT_HPP

#include <vector>

#include "structure.hpp"

class Compound;
class Atom;
class Port;
class Connector;
class Priority;
class Clock;
class Constraint;
class GenericClock;
class LogicalClock;
class Scheduler;
class Node;
struct ActivationTree;

// A control location of an atom.
class CtrlState {
 public:
  explicit CtrlState(const char* name);
  ~CtrlState();
  CtrlState(const CtrlState&) = delete;
  CtrlState& operator=(const CtrlState&) = delete;

  const char* name() const { return mName; }

  char* mName;
};

class Component {
 public:
  Component(const char* name, const Compound* holder);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  virtual bool isAtom() const;
  virtual bool isCompound() const;
  virtual void initialize() = 0;
  virtual void initialize(LogicalClock* clock) = 0;
  // A new snapshot of the component's state; restoring it with setState gives the same state.
  virtual Node* getState() = 0;
  virtual void setState(Node* state) = 0;

  void setClock(GenericClock* clock) { mClock = clock; }
  const char* name() const { return mName; }
  Compound* holder() const { return mHolder; }
  GenericClock* clock() const { return mClock; }

  char* mName;
  Compound* mHolder;
  GenericClock* mClock;
};

class Atom : public Component {
 public:
  Atom(const char* name, const Compound* holder);
  ~Atom() override;

  bool isAtom() const override;
  void initialize() override;
  void initialize(LogicalClock* clock) override;
  Node* getState() override = 0;
  void setState(Node* state) override = 0;
  // The model's transition for one of its ports.
  virtual void execute(Port* port) = 0;
  // Publishes untimed offers: nArgs pairs (Port*, int guard). Returns the first enabled
  // internal port, if any, without looking further.
  virtual Port* sync(int nArgs, ...);
  // Publishes timed offers: nPorts triples (Port*, int guard, Constraint*). Returns the first
  // enabled internal port without constraint, if any.
  virtual Port* rt_sync(int nPorts, ...);

  Array<Port, true>& ports() { return mPorts; }
  Array<Clock, true>& clocks() { return mClocks; }
  Array<Constraint, true>& constraints() { return mConstraints; }
  Array<Connector, false>& links() { return mLinks; }
  Array<CtrlState, true>& ctrlStates() { return mCtrlStates; }
  void addPort(Port* port);

  // Queues every linked connector that is not queued yet into mScheduler's priority heap.
  void notifyDependentConn();
  // Invalidates the evaluation of every linked connector.
  void resetLink();

  // table is null-terminated; its first entry receives the intersection of the others.
  static void computePortConstraint(Constraint** table);
  // Gives hPort priority over lPort, two ports of one atom.
  static void applyPriority(Port* lPort, Constraint* lConstraint, Port* hPort,
                            Constraint* hConstraint);

  Array<Port, true> mPorts;
  Array<Clock, true> mClocks;
  Array<Constraint, true> mConstraints;
  Array<Connector, false> mLinks;
  Array<CtrlState, true> mCtrlStates;
  CtrlState* QUN_STATE;
  Scheduler* mScheduler;
  // For an atom whose state other code changes (another atom, a global): exploration then
  // restores it, snapshots it and evaluates its connectors again at every step, as it does
  // for timed atoms, instead of only when one of its interactions ran.
  // Activation then gathers its offered internal ports at every step as well.
  void setChangedElsewhere(bool changed = true);
  bool changedElsewhere() const { return mChangedElsewhere; }
  bool mChangedElsewhere = false;
  // Declares that this atom's offers, guards and the effect of executing any of its ports
  // are functions of its state text alone, and that its code reads and writes nothing
  // outside what the text holds: exploration may then take the texts a transition leads to
  // from a memo of transitions seen before instead of running the atom's code again.
  void setBehaviourOnText(bool b = true) { mBehaviourOnText = b; }
  bool behaviourOnText() const { return mBehaviourOnText; }
  bool mBehaviourOnText = false;

  // The internal ports among mPorts, in port order, kept for activation; rebuilt when a port
  // is added or made internal.
  void internalPortsChanged();
  const std::vector<Port*>& internalPorts();

 private:
  friend class Compound;
  std::vector<Port*> mInternalPorts;
  int mInternalPortsOf = -1;
  // Activation: the compound whose walk holds this atom, its place there, whether it waits
  // there to have its offered internal ports gathered again, and those ports (port order).
  Compound* mWalkOwner = nullptr;
  int mWalkPos = -1;
  bool mQueued = false;
  unsigned mScanStamp = 0;
  std::vector<Port*> mOffered;
};

class Compound : public Component {
 public:
  Compound(const char* name, const Compound* holder);
  ~Compound() override;

  bool isCompound() const override;
  void initialize() override;
  void initialize(LogicalClock* clock) override;
  // Defined with the state trees.
  Node* getState() override;
  void setState(Node* state) override;

  Array<Component, true>& components() { return mComponents; }
  Array<Connector, true>& connectors() { return mConnectors; }
  Array<Priority, true>& priorities() { return mPriorities; }
  Port* internals() const { return mInternals; }
  void setInternals(Port* internals) { mInternals = internals; }

  // Activates the sub-compounds and gathers their legal lists and the timed internal ports of
  // the atoms.
  Connector* subactivate(bool opt);
  // Evaluates the whole subtree and applies the priorities; returns the legal list.
  Connector* activate(bool opt);
  // Exploration, right after activate(false) on the root: makes the interaction to explore the
  // head of each legal connector's feasible list (Connector::selectExplored) and returns the
  // legal list without the connectors that have none, so that a state whose interactions
  // priorities all forbid is a deadlock. Connectors the model marks dominated stay listed.
  // Says once on standard error that time is abstracted when a timing constraint shows up.
  Connector* selectExplored(Connector* legal);
  // Says once, on standard error, that `run` ("exploration", "optimised execution") abstracts
  // time, when c is the first connector met with a timed feasible interaction.
  void noticeAbstractedTime(const Connector* c, const char* run);

  void setup(const Scheduler* scheduler);
  void setStaticPrioLevel();
  // Queues every connector of the subtree into the heap of s and points every atom's
  // mScheduler at s, so that executed atoms re-queue their connectors there.
  void initPrioHeap(Scheduler* s);

  // Built by the model.
  static Compound* Create(int argc, char** argv);

  Array<Component, true> mComponents;
  Array<Connector, true> mConnectors;
  Array<Priority, true> mPriorities;
  Connector* mLegals;
  Port* mInternals;

  // Forgets which components activation has to visit; called when an atom of this compound
  // gains a port or an internal port.
  void componentsChanged();

 private:
  friend class Connector;
  friend class Priority;
  friend class Atom;
  friend struct ActivationTree;
  // Every connector, priority and component visited and evaluated where still needed.
  Connector* activateWhole(bool opt);
  // Only what changed since the last activation of the tree this compound roots.
  Connector* activateRoot();
  Connector* activateChecked();
  Connector* activateChanged(bool relink);
  void relinkOnly(bool deep = true);
  Connector* rebuildAfter(Connector* legal);
  void noteChange();
  void queueItem(int pos);
  void queueConnector(int index);
  void queuePriority(int index);
  void forgetTree();
  ActivationTree* treeOf();

  // The sub-compounds and the atoms that may offer internal ports, in component order.
  std::vector<Component*> mWalk;
  int mWalkOf = -1;
  bool mTimeNoticed = false;

  // Incremental activation. Only a root owns a tree.
  ActivationTree* mTree = nullptr;
  Compound* mWalkParent = nullptr;
  int mWalkPos = -1;
  unsigned mScanStamp = 0;
  // Something below needs a visit: this compound's place is queued in its parent's items.
  bool mChanged = false;
  // Places of walk items, connectors and priorities waiting for a visit, in no order.
  std::vector<int> mItemQueue;
  std::vector<int> mConnectorQueue;
  std::vector<int> mPriorityQueue;
  // Walk places whose part (legal segment or internal ports) is not empty, ascending.
  std::vector<int> mActive;
  // Connectors of this compound in the legal list (legal, not sub-connectors), ascending.
  std::vector<int> mOwnLegal;
  // Priorities whose guard() is the model's, ascending: looked at in every activation.
  std::vector<int> mGuarded;
  // This compound's part of the legal list and of the internal chain, as left last.
  Connector* mHead = nullptr;
  Connector* mTail = nullptr;
  Port* mInternalsTail = nullptr;
  std::vector<int> mSpare;
  std::vector<int> mVisited;
  std::vector<int> mBatch;
};

#endif

// Connectors over ports, and their interactions (subsets of the connector's ports), each kept
// once in a process-wide table.
#ifndef QUN_CONNECTOR_HPP
#define QUN_CONNECTOR_HPP

#include <cstdarg>
#include <string>
#include <vector>

#include "executable.hpp"
#include "qun-time.hpp"
#include "structure.hpp"

class Compound;
class Port;
class Priority;
class Connector;
class GenericClock;

// What exploration remembers of a connector's evaluations: its feasible list for each set of
// offered ports. recall() installs the list remembered for the ports offered now and returns
// true, or returns false; remember() keeps the list just computed.
class FeasibleMemo {
 public:
  virtual ~FeasibleMemo() {}
  virtual bool recall(Connector* c) = 0;
  virtual void remember(Connector* c) = 0;
};

class Interaction : public Executable {
 public:
  Interaction(const Connector* connector, const BitVector& synced);
  Interaction(const Interaction& other);
  ~Interaction() override;
  Interaction& operator=(const Interaction&) = delete;

  char* label() override;
  void execute(const QUN::Time& t) override;
  void actuate(const QUN::Time& t) override;
  QUN::Time deadline(const QUN::Time& t) override;
  QUN::Time next(const QUN::Time& t) override;
  GenericClock* displayClock() override;

  Connector* connector() const { return mConnector; }
  const BitVector& synced() const { return mSynced; }
  Array<Priority, false>& inhibitors() { return mInhibitors; }
  Interaction* next() const { return mNext; }
  void setNext(Interaction* next) { mNext = next; }

  // Same connector object and same port set.
  bool equal(const Interaction* other) const;
  // True when this port set is contained in other's (same connector); eq tells equality.
  bool isSubset(const Interaction* other, bool& eq) const;
  Interaction* copy() const;
  unsigned int hash(unsigned int base) const;
  // Writes the names of the ports, separated by bars, to standard output.
  void print() const;

  // The canonical (stored) interaction of c with the port set s.
  static Interaction* Create(const Connector* c, const BitVector& s);
  // The same with the port set given as n port pointers of c (others are ignored).
  static Interaction* Create(const Connector* c, int n, ...);
  // The canonical interaction with its timing constraint recomputed from its ports; null when
  // the ports' constraints have no common instant.
  static Interaction* CreateRealTime(const Connector* c, const BitVector& state,
                                     const BitVector& synced);

  static HashTable<Interaction> TABLE;

  Connector* mConnector;
  BitVector mSynced;
  Array<Priority, false> mInhibitors;
  Interaction* mNext;
};

class Connector {
 public:
  // The variable part is nPorts Port pointers.
  Connector(const char* name, const Compound* holder, bool subconn, int nPorts, ...);
  Connector(const char* name, const Compound* holder, bool subconn);
  virtual ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // Model slots.
  virtual bool isBroadcast();
  virtual bool complete();
  virtual bool guard();
  virtual bool guard(const BitVector& s);
  virtual void up();
  virtual void up(const BitVector& s);
  virtual void dn();
  virtual void dn(const BitVector& s);
  virtual void define();

  void setVarPorts(int numPorts, va_list ap);

  // Declares that isBroadcast(), guard() and complete() depend on nothing but which ports
  // are offered, and change nothing: exploration may then take this connector's feasible
  // interactions for a set of offered ports from a memo instead of asking them again.
  void setGuardOnOffers(bool b = true) { mGuardOnOffers = b; }
  bool guardOnOffers() const { return mGuardOnOffers; }
  // Declares that up() and dn() compute the data they move from the data of this connector's
  // ports (and of the exported ports below) alone, and change nothing else: with atoms
  // declared with Atom::setBehaviourOnText(), exploration may take a transition through this
  // connector from a memo.
  void setDataOnPorts(bool b = true) { mDataOnPorts = b; }
  bool dataOnPorts() const { return mDataOnPorts; }
  // Set by exploration for the time it remembers this connector's evaluations.
  void setFeasibleMemo(FeasibleMemo* memo) { mMemo = memo; }
  // Set by exploration, for a connector declared with setDataOnPorts(), while every
  // execution runs up() again before dn(): an evaluation then leaves up() out, since nothing
  // reads what it would compute (the atoms may then hold an older state than their offers).
  void setUpAtExecution(bool b) { mUpAtExecution = b; }

  // Evaluation.
  void eval(bool opt);
  Connector* evaluate(Connector* last, bool isSubConn, bool opt);
  void createFeasibleInters();
  // The same without the memo.
  void computeFeasibleInters();
  Interaction* createFeasibleBroadcast(BitVector& state, BitVector& synced, int index,
                                       Interaction* listInter);
  void createFeasibleInter();
  bool maximal();
  void computexPort();

  // Labels live in a buffer shared by all connectors, valid until the next label.
  char* rt_label(const BitVector& s);
  char* label();

  void actuate(const QUN::Time& t);
  void execute(const QUN::Time& t);
  void execute();
  // At time 0, as execute().
  void actuate();

  // Exploration. selectExplored makes the first feasible interaction that no priority wholly
  // dominates and whose window admits a date from 0 on the head of the feasible list, so that
  // label() names it; it returns false when there is none (the list is then left as it was).
  bool selectExplored();
  // The optimised loops, which leave the priorities between interactions aside: the same with
  // the first feasible interaction whose window admits a date from 0 on. The interactions it
  // drops from the head can run at no date the clocks at 0 allow.
  bool selectDated();
  // Actuates and then executes exactly the head of the feasible list, at the first date from 0
  // on that its window admits. up() runs again first, on the current state of the atoms, at
  // every connector below through exported ports (lowest first, as an evaluation runs them)
  // and then at this one: the values dn() hands down are those of the state being left, even
  // when other states were evaluated since the head was chosen or an earlier execution from
  // this state handed values down into a connector below. Lower connectors reached through
  // exported ports actuate and execute as in the timed engine.
  void executeExplored();
  // up() again at every connector below this one through exported ports that has a feasible
  // interaction, lowest first.
  void upBelow();
  // The date executeExplored uses for inter: 0 without timing constraint, else the earliest
  // admitted date not before 0; QUN::Time::MAX when there is none.
  static QUN::Time exploredDate(const Interaction* inter);

  void resetLink();
  void resetDependentLinks();

  void setDominatedPriority(Priority* p);
  void setDominatorPriority(Priority* p);

  const char* name() const { return mName; }
  Compound* holder() const { return mHolder; }
  Array<Port, false>& ports() { return mPorts; }
  Port* xPort() const { return mxPort; }
  void setxPort(Port* port) { mxPort = port; }
  bool recomputexPort() const { return mRecomputexPort; }
  void setRecomputexPort(bool b) { mRecomputexPort = b; }
  bool legal() const { return mLegal; }
  bool dominated() const { return mDominated; }
  void setDominated(bool dominated = true) { mDominated = dominated; }
  Array<Priority, false>& dominatedPriorities() { return mDominatedPriorities; }
  Array<Priority, false>& dominatorPriorities() { return mDominatorPriorities; }
  Interaction* feasibleInter() const { return mFeasibleInter; }
  void setFeasibleInter(Interaction* inter) { mFeasibleInter = inter; }
  bool isSubconn() const { return mSubconn; }
  bool isSubconnSameHolder() const { return mSubconnSameHolder; }
  void setSubconnSameHolder(bool b = true) { mSubconnSameHolder = b; }
  int getPriority() const { return mPriority; }
  void setPriority(int level) { mPriority = level; }
  // The level of a connector that no priority mentions.
  static int noPrio() { return -9999; }
  bool isQueued() const { return mQueued; }
  void setQueued(bool queued) { mQueued = queued; }
  Connector* next() const { return mNext; }
  void setNext(Connector* next);
  bool evaluated() const { return mEval; }
  void setEvaluated(bool eval);
  Array<Connector, false>& links() { return mLinks; }

  static std::string LABEL;

  char* mName;
  Compound* mHolder;
  Array<Port, false> mPorts;
  Port* mxPort;
  bool mLegal;
  bool mDominated;
  Array<Priority, false> mDominatedPriorities;
  Array<Priority, false> mDominatorPriorities;
  Interaction* mFeasibleInter;
  bool mSubconn;
  bool mSubconnSameHolder;
  int mPriority;
  bool mQueued;
  Connector* mNext;
  bool mEval;
  bool mRecomputexPort;
  Array<Connector, false> mLinks;

 private:
  friend class Interaction;
  friend class Compound;
  friend struct ActivationTree;
  void addPort(Port* port);
  // Activation passes: a lower connector already evaluated in the running pass is not
  // evaluated again from above, which would undo the priorities its compound applied.
  static unsigned sPass;
  static int sPassDepth;
  unsigned mPass = 0;
  bool mGuardOnOffers = false;
  bool mDataOnPorts = false;
  bool mUpAtExecution = false;
  FeasibleMemo* mMemo = nullptr;
  // Incremental activation: the compound whose connectors hold this one and its place there,
  // whether it waits there for a visit, and whether the last legal list held it.
  void markDirty() {
    if (mOwner != nullptr && !mQueuedDirty) queueDirty();
  }
  void queueDirty();
  static Connector* sProcessing;
  Compound* mOwner = nullptr;
  int mOwnerIndex = -1;
  bool mQueuedDirty = false;
  bool mInOwnLegal = false;
  unsigned mScanStamp = 0;
  unsigned mChainStamp = 0;
  // Every interaction of this connector in the table, removed from it with the connector.
  std::vector<Interaction*> mInteractions;
};

#endif

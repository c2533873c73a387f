// Fischer's timed mutual exclusion for N processes (first number operand, default 2) sharing
// one variable id (0: free). A process reads id = 0, then must write its own number within A ms
// of the read (delayable, second operand, default 1), then waits at least B ms (lazy, third
// operand, default 2) and enters its critical section if id still holds its number, or goes
// back to idle. Leaving frees id. Mutual exclusion holds exactly when B > A: a process that
// read 0 before another wrote writes no later than A after, so when the other checks, B after
// its own write, it reads the latest number. An observer counts the processes inside; its text
// holds "ERROR" while two are.
#include <cstdio>
#include <string>
#include <vector>

#include "operands.hpp"
#include "qun.hpp"

namespace {

const QUN::Time MS = 1000;

LogicalClock* logicalOf(GenericClock* clock) { return static_cast<LogicalClock*>(clock); }

class Process : public Atom {
 public:
  Process(const char* name, const Compound* holder, QUN::Time a, QUN::Time b)
      : Atom(name, holder),
        IDLE(new CtrlState("IDLE")),
        REQ(new CtrlState("REQ")),
        WAIT(new CtrlState("WAIT")),
        CS(new CtrlState("CS")),
        read(new Port("read", this)),
        write(new Port("write", this)),
        enter(new Port("enter", this)),
        retry(new Port("retry", this)),
        leave(new Port("leave", this)),
        mA(a),
        mB(b) {
    for (CtrlState* s : {IDLE, REQ, WAIT, CS}) mCtrlStates.add(s);
    for (Port* p : {read, write, enter, retry, leave}) addPort(p);
  }

  void initialize() override {
    if (x == nullptr) {
      x = new Clock("x", logicalOf(mClock));
      mClocks.add(x);
      // Kept from the start, so that the clock's largest bound is known from the start too.
      within = new Constraint(x, 0, mA, DELAYABLE);
      mConstraints.add(within);
      after = new Constraint(x, mB, QUN::Time::MAX, LAZY);
      mConstraints.add(after);
    }
    QUN_STATE = IDLE;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == IDLE && port == read) {
      QUN_STATE = REQ;
      x->reset();
    } else if (QUN_STATE == REQ && port == write) {
      QUN_STATE = WAIT;
      x->reset();
    } else if (QUN_STATE == WAIT && port == enter) {
      QUN_STATE = CS;
    } else if (QUN_STATE == WAIT && port == retry) {
      QUN_STATE = IDLE;
    } else if (QUN_STATE == CS && port == leave) {
      QUN_STATE = IDLE;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    for (int i = 0; i < mCtrlStates.count(); ++i)
      setStatePlace(st, mCtrlStates[i]->name(), QUN_STATE == mCtrlStates[i]);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    for (int i = 0; i < mCtrlStates.count(); ++i)
      if (getBoolVariableState(cursor)) QUN_STATE = mCtrlStates[i];
    publish();
  }

  CtrlState* IDLE;
  CtrlState* REQ;
  CtrlState* WAIT;
  CtrlState* CS;
  Port* read;
  Port* write;
  Port* enter;
  Port* retry;
  Port* leave;

 private:
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
    rt_sync(5, read, static_cast<int>(QUN_STATE == IDLE), static_cast<Constraint*>(nullptr),
            write, static_cast<int>(QUN_STATE == REQ), within, enter,
            static_cast<int>(QUN_STATE == WAIT), after, retry,
            static_cast<int>(QUN_STATE == WAIT), after, leave,
            static_cast<int>(QUN_STATE == CS), static_cast<Constraint*>(nullptr));
  }

  QUN::Time mA;
  QUN::Time mB;
  Clock* x = nullptr;
  Constraint* within = nullptr;
  Constraint* after = nullptr;
};

// The shared variable: readable as free, writable by each process, readable as holding each
// process's number or not, and freed.
class Variable : public Atom {
 public:
  Variable(const char* name, const Compound* holder, int n)
      : Atom(name, holder), isFree(new Port("isFree", this)), release(new Port("release", this)) {
    addPort(isFree);
    addPort(release);
    for (int i = 1; i <= n; ++i) {
      const std::string k = std::to_string(i);
      set.push_back(new Port(("set" + k).c_str(), this));
      is.push_back(new Port(("is" + k).c_str(), this));
      isNot.push_back(new Port(("isNot" + k).c_str(), this));
      addPort(set.back());
      addPort(is.back());
      addPort(isNot.back());
    }
  }

  void initialize() override {
    id = 0;
    publish();
  }

  void execute(Port* port) override {
    if (port == release) id = 0;
    for (size_t i = 0; i < set.size(); ++i)
      if (port == set[i]) id = static_cast<int>(i) + 1;
    publish();
  }

  Node* getState() override {
    std::string st;
    setVariableState(st, "id", id);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    ++cursor;  // the separator written before the value
    id = getIntVariableState(cursor);
    publish();
  }

  Port* isFree;
  Port* release;
  std::vector<Port*> set, is, isNot;
  int id = 0;

 private:
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
    sync(2, isFree, static_cast<int>(id == 0), release, 1);
    for (size_t i = 0; i < set.size(); ++i) {
      const int k = static_cast<int>(i) + 1;
      sync(3, set[i], 1, is[i], static_cast<int>(id == k), isNot[i], static_cast<int>(id != k));
    }
  }
};

// Counts the processes in their critical sections.
class Observer : public Atom {
 public:
  Observer(const char* name, const Compound* holder)
      : Atom(name, holder), in(new Port("in", this)), out(new Port("out", this)) {
    addPort(in);
    addPort(out);
  }

  void initialize() override {
    inside = 0;
    publish();
  }

  void execute(Port* port) override {
    if (port == in) ++inside;
    if (port == out && inside > 0) --inside;
    publish();
  }

  Node* getState() override {
    std::string st;
    setVariableState(st, "inside", inside);
    if (inside > 1) st += " ERROR";
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    ++cursor;
    inside = getIntVariableState(cursor);
    publish();
  }

  Port* in;
  Port* out;
  int inside = 0;

 private:
  void publish() {
    in->mSynced = false;
    out->mSynced = false;
    sync(2, in, 1, out, 1);
  }
};

class Fischer : public Compound {
 public:
  Fischer(int n, QUN::Time a, QUN::Time b) : Compound("top", nullptr) {
    Variable* v = new Variable("id", this, n);
    Observer* obs = new Observer("obs", this);
    std::vector<Process*> p;
    for (int i = 1; i <= n; ++i) {
      p.push_back(new Process(("P" + std::to_string(i)).c_str(), this, a, b));
      mComponents.add(p.back());
    }
    mComponents.add(v);
    mComponents.add(obs);
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i + 1);
      mConnectors.add(new Connector(("read" + k).c_str(), this, false, 2, p[i]->read, v->isFree));
      mConnectors.add(new Connector(("write" + k).c_str(), this, false, 2, p[i]->write, v->set[i]));
      mConnectors.add(
          new Connector(("enter" + k).c_str(), this, false, 3, p[i]->enter, v->is[i], obs->in));
      mConnectors.add(
          new Connector(("retry" + k).c_str(), this, false, 2, p[i]->retry, v->isNot[i]));
      mConnectors.add(
          new Connector(("leave" + k).c_str(), this, false, 3, p[i]->leave, v->release, obs->out));
    }
    // Plain rendezvous moving no data: which interactions are feasible follows from the
    // offers alone. Each atom's behaviour follows from its text and its own clock.
    for (int i = 0; i < mConnectors.count(); ++i) {
      mConnectors[i]->setGuardOnOffers();
      mConnectors[i]->setDataOnPorts();
    }
    for (int i = 0; i < mComponents.count(); ++i)
      static_cast<Atom*>(mComponents[i])->setBehaviourOnText();
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const std::vector<long> numbers = model_args::numberOperands(argc, argv);
  const long n = model_args::operandOr(numbers, 0, 2);
  const long a = model_args::operandOr(numbers, 1, 1);
  const long b = model_args::operandOr(numbers, 2, 2);
  if (n < 1 || n > 64 || a < 0 || a > 1000000 || b < 0 || b > 1000000) {
    std::fprintf(stderr, "fischer: N must be between 1 and 64, A and B between 0 and 1000000\n");
    return nullptr;
  }
  return new Fischer(static_cast<int>(n), QUN::Time(a) * MS, QUN::Time(b) * MS);
}

// Two processes guard a critical section with one flag each: a process that wants to enter
// waits until the other's flag is down, then raises its own and enters. Testing and raising
// are two separate steps, so both can pass the test before either raises its flag: mutual
// exclusion fails. An observer follows the entries and exits; its text holds "ERROR" while
// both processes are inside, and "PRUNE" once there have been more entries than the bound
// (first number operand, default 3), which keeps the state space finite.
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

class Process : public Atom {
 public:
  Process(const char* name, const Compound* holder)
      : Atom(name, holder),
        IDLE(new CtrlState("IDLE")),
        WAIT(new CtrlState("WAIT")),
        READY(new CtrlState("READY")),
        CRIT(new CtrlState("CRIT")),
        req(new Port("req", this)),
        test(new Port("test", this)),
        enter(new Port("enter", this)),
        leave(new Port("leave", this)) {
    for (CtrlState* s : {IDLE, WAIT, READY, CRIT}) mCtrlStates.add(s);
    for (Port* p : {req, test, enter, leave}) addPort(p);
  }

  void initialize() override {
    QUN_STATE = IDLE;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == IDLE && port == req) {
      QUN_STATE = WAIT;
    } else if (QUN_STATE == WAIT && port == test) {
      QUN_STATE = READY;
    } else if (QUN_STATE == READY && port == enter) {
      QUN_STATE = CRIT;
    } else if (QUN_STATE == CRIT && port == leave) {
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
  CtrlState* WAIT;
  CtrlState* READY;
  CtrlState* CRIT;
  Port* req;
  Port* test;
  Port* enter;
  Port* leave;

 private:
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
    sync(4, req, static_cast<int>(QUN_STATE == IDLE), test, static_cast<int>(QUN_STATE == WAIT),
         enter, static_cast<int>(QUN_STATE == READY), leave,
         static_cast<int>(QUN_STATE == CRIT));
  }
};

// A boolean variable: it can be raised, lowered, and read while it is down.
class Flag : public Atom {
 public:
  Flag(const char* name, const Compound* holder)
      : Atom(name, holder),
        up(new Port("up", this)),
        down(new Port("down", this)),
        isDown(new Port("isDown", this)),
        raised(false) {
    for (Port* p : {up, down, isDown}) addPort(p);
  }

  void initialize() override {
    raised = false;
    publish();
  }

  void execute(Port* port) override {
    if (port == up) raised = true;
    if (port == down) raised = false;
    publish();
  }

  Node* getState() override {
    std::string st;
    setVariableState(st, "raised", raised);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    ++cursor;  // the separator written before the value
    raised = getBoolVariableState(cursor);
    publish();
  }

  Port* up;
  Port* down;
  Port* isDown;
  bool raised;

 private:
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
    sync(3, up, 1, down, 1, isDown, static_cast<int>(!raised));
  }
};

// Counts the processes inside and the entries so far.
class Observer : public Atom {
 public:
  Observer(const char* name, const Compound* holder, int bound)
      : Atom(name, holder),
        in(new Port("in", this)),
        out(new Port("out", this)),
        mBound(bound),
        inside(0),
        entries(0) {
    addPort(in);
    addPort(out);
  }

  void initialize() override {
    inside = 0;
    entries = 0;
    publish();
  }

  void execute(Port* port) override {
    if (port == in) {
      ++inside;
      ++entries;
    } else if (port == out && inside > 0) {
      --inside;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setVariableState(st, "inside", inside);
    setVariableState(st, "entries", entries);
    if (inside > 1) st += " ERROR";
    if (entries > mBound) st += " PRUNE";
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    ++cursor;
    inside = getIntVariableState(cursor);
    entries = getIntVariableState(cursor);
    publish();
  }

  Port* in;
  Port* out;
  int mBound;
  int inside;
  int entries;

 private:
  void publish() {
    in->mSynced = false;
    out->mSynced = false;
    sync(2, in, 1, out, 1);
  }
};

class Mutex : public Compound {
 public:
  explicit Mutex(int bound) : Compound("top", nullptr) {
    Process* p[2];
    Flag* f[2];
    for (int i = 0; i < 2; ++i) {
      const std::string index = std::to_string(i);
      p[i] = new Process(("P" + index).c_str(), this);
      f[i] = new Flag(("F" + index).c_str(), this);
      mComponents.add(p[i]);
      mComponents.add(f[i]);
    }
    Observer* obs = new Observer("obs", this, bound);
    mComponents.add(obs);
    for (int i = 0; i < 2; ++i) {
      const std::string index = std::to_string(i);
      mConnectors.add(new Connector(("req" + index).c_str(), this, false, 1, p[i]->req));
      mConnectors.add(
          new Connector(("test" + index).c_str(), this, false, 2, p[i]->test, f[1 - i]->isDown));
      mConnectors.add(new Connector(("enter" + index).c_str(), this, false, 3, p[i]->enter,
                                    f[i]->up, obs->in));
      mConnectors.add(new Connector(("leave" + index).c_str(), this, false, 3, p[i]->leave,
                                    f[i]->down, obs->out));
    }
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const long bound = model_args::operandOr(model_args::numberOperands(argc, argv), 0, 3);
  return new Mutex(static_cast<int>(bound));
}

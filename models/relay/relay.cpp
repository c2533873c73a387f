// A timed broadcast with a logger that gives way to it.
//  - E sends within [4 ms, 6 ms] of its previous send (delayable), N times (default 3, first
//    number operand).
//  - R1 and R2 can receive once 5 ms and 9 ms have passed since their last receipt (lazy).
//  - The broadcast connector accepts any set of ports that contains E's; by maximal progress a
//    smaller set is only possible where no larger one is, which cuts its window.
//  - L logs within [3 ms, 20 ms] of its previous log (delayable), M times (default 6, second
//    operand); a priority with a delay of 2 ms keeps it from logging while a broadcast is
//    possible or less than 2 ms before one becomes possible.
// When both have used up their turns nothing can move: a deadlock.
#include <cstdio>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

const QUN::Time MS = 1000;

LogicalClock* logicalOf(GenericClock* clock) { return static_cast<LogicalClock*>(clock); }

// An atom with one timed port, offered a bounded number of times; the port's window is
// measured on a clock reset at each execution.
class Periodic : public Atom {
 public:
  Periodic(const char* name, const Compound* holder, const char* port, QUN::Time low,
           QUN::Time high, Urgency urgency, int turns)
      : Atom(name, holder),
        ON(new CtrlState("ON")),
        OFF(new CtrlState("OFF")),
        p(new Port(port, this)),
        mLow(low),
        mHigh(high),
        mUrgency(urgency),
        mTurns(turns) {
    mCtrlStates.add(ON);
    mCtrlStates.add(OFF);
    addPort(p);
  }

  void initialize() override {
    if (clk == nullptr) {
      clk = new Clock("clk", logicalOf(mClock));
      mClocks.add(clk);
      window = new Constraint(clk, mLow, mHigh, mUrgency);
      mConstraints.add(window);
    }
    done = 0;
    QUN_STATE = mTurns != 0 ? ON : OFF;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == ON && port == p) {
      clk->reset();
      ++done;
      if (mTurns > 0 && done >= mTurns) QUN_STATE = OFF;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "ON", QUN_STATE == ON);
    setStatePlace(st, "OFF", QUN_STATE == OFF);
    setVariableState(st, "done", done);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = ON;
    if (getBoolVariableState(cursor)) QUN_STATE = OFF;
    if (*cursor == ',') ++cursor;  // the field writer puts its own comma first
    done = getIntVariableState(cursor);
    publish();
  }

  CtrlState* ON;
  CtrlState* OFF;
  Port* p;

 private:
  void publish() {
    p->mSynced = false;
    rt_sync(1, p, static_cast<int>(QUN_STATE == ON), window);
  }

  QUN::Time mLow;
  QUN::Time mHigh;
  Urgency mUrgency;
  int mTurns;  // negative: no bound
  int done = 0;
  Clock* clk = nullptr;
  Constraint* window = nullptr;
};

// Any set holding the sender (port 0) may go.
class Broadcast : public Connector {
 public:
  Broadcast(const char* name, const Compound* holder, Port* sender, Port* r1, Port* r2)
      : Connector(name, holder, false, 3, sender, r1, r2) { setGuardOnOffers(); }
  bool complete() override { return mPorts[0]->complete(); }
};

class Single : public Connector {
 public:
  Single(const char* name, const Compound* holder, Port* p)
      : Connector(name, holder, false, 1, p) { setGuardOnOffers(); }
};

class Top : public Compound {
 public:
  Top(int sends, int logs) : Compound("top", nullptr) {
    Periodic* e = new Periodic("E", this, "send", 4 * MS, 6 * MS, DELAYABLE, sends);
    Periodic* r1 = new Periodic("R1", this, "recv", 5 * MS, QUN::Time::MAX, LAZY, -1);
    Periodic* r2 = new Periodic("R2", this, "recv", 9 * MS, QUN::Time::MAX, LAZY, -1);
    Periodic* l = new Periodic("L", this, "log", 3 * MS, 20 * MS, DELAYABLE, logs);
    mComponents.add(e);
    mComponents.add(r1);
    mComponents.add(r2);
    mComponents.add(l);
    Broadcast* bc = new Broadcast("bc", this, e->p, r1->p, r2->p);
    Single* lc = new Single("lc", this, l->p);
    mConnectors.add(bc);
    mConnectors.add(lc);
    mPriorities.add(new Priority(this, Interaction::Create(lc, 1, l->p),
                                 Interaction::Create(bc, 1, e->p), 2 * MS));
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const std::vector<long> numbers = model_args::numberOperands(argc, argv);
  const long sends = model_args::operandOr(numbers, 0, 3);
  const long logs = model_args::operandOr(numbers, 1, 6);
  if (sends < 0 || sends > 1000000000L || logs < 0 || logs > 1000000000L) {
    std::fprintf(stderr, "relay: sends and logs must be between 0 and 1000000000\n");
    return nullptr;
  }
  return new Top(static_cast<int>(sends), static_cast<int>(logs));
}

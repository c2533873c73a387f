// A worker whose transition takes longer in wall-clock time than its window allows; meant to
// be run with --realtime. The first number operand picks the window:
//  0 (default): delayable [0 ms, 3 ms] after the previous step, and each step busy-waits 5 ms,
//     so the second step finds its deadline passed;
//  1: the same window but lazy, so the second step finds nothing left that it could do;
//  2: eager from the previous step on, and each step busy-waits 50 ms, so the wall clock runs
//     ahead of the logical clock by more than the engine allows.
// In simulated time the busy wait costs no model time and the worker runs forever.
#include <chrono>
#include <cstdio>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

const QUN::Time MS = 1000;

class Worker : public Atom {
 public:
  Worker(const char* name, const Compound* holder, int variant)
      : Atom(name, holder), RUN(new CtrlState("RUN")), work(new Port("work", this)),
        mVariant(variant) {
    mCtrlStates.add(RUN);
    addPort(work);
  }

  void initialize() override {
    if (x == nullptr) {
      x = new Clock("x", static_cast<LogicalClock*>(mClock));
      mClocks.add(x);
      if (mVariant == 2) {
        window = new Constraint(x, 0, QUN::Time::MAX, EAGER);
      } else {
        window = new Constraint(x, 0, 3 * MS, mVariant == 1 ? LAZY : DELAYABLE);
      }
      mConstraints.add(window);
    }
    steps = 0;
    QUN_STATE = RUN;
    publish();
  }

  void execute(Port* port) override {
    if (port == work) {
      x->reset();
      ++steps;
      busyWait(std::chrono::milliseconds(mVariant == 2 ? 50 : 5));
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "RUN", QUN_STATE == RUN);
    setVariableState(st, "steps", steps);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = RUN;
    if (*cursor == ',') ++cursor;  // the field writer puts its own comma first
    steps = getIntVariableState(cursor);
    publish();
  }

  CtrlState* RUN;
  Port* work;

 private:
  static void busyWait(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
    }
  }

  void publish() {
    work->mSynced = false;
    rt_sync(1, work, 1, window);
  }

  int mVariant;
  int steps = 0;
  Clock* x = nullptr;
  Constraint* window = nullptr;
};

class Step : public Connector {
 public:
  Step(const char* name, const Compound* holder, Port* p) : Connector(name, holder, false, 1, p) {}
};

class Top : public Compound {
 public:
  explicit Top(int variant) : Compound("top", nullptr) {
    Worker* a = new Worker("A", this, variant);
    mComponents.add(a);
    mConnectors.add(new Step("run", this, a->work));
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const long variant = model_args::operandOr(model_args::numberOperands(argc, argv), 0, 0);
  if (variant < 0 || variant > 2) {
    std::fprintf(stderr, "overrun: the variant must be 0, 1 or 2 (got %ld)\n", variant);
    return nullptr;
  }
  return new Top(static_cast<int>(variant));
}

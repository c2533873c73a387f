// The smallest model: one counter atom whose single port is the whole of a one-port
// connector. It ticks N times (default 3, from the first number operand) and then stops.
#include <cstdio>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

// Steps a counter to a fixed limit and then offers nothing more. Compound::Create checks the
// operand, and Top joins the atom's port to one connector. The atom's state is QUN_STATE and
// count; initialize, execute and setState change them and then call publish, so that the offer on
// tick matches the new state.
class Ticker : public Atom {
 public:
  Ticker(const char* name, const Compound* holder, int steps)
      : Atom(name, holder),
        RUN(new CtrlState("RUN")),
        DONE(new CtrlState("DONE")),
        tick(new Port("tick", this)),
        mSteps(steps),
        count(0) {
    mCtrlStates.add(RUN);
    mCtrlStates.add(DONE);
    addPort(tick);
  }

  void initialize() override {
    count = 0;
    // With zero steps the atom starts in DONE, so tick is not enabled even once.
    QUN_STATE = mSteps > 0 ? RUN : DONE;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == RUN && port == tick) {
      ++count;
      // With mSteps 3, the third tick brings count to 3 and ends the run.
      if (count >= mSteps) QUN_STATE = DONE;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "RUN", QUN_STATE == RUN);
    setStatePlace(st, "DONE", QUN_STATE == DONE);
    setVariableState(st, "count", count);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    // The reads must keep the order getState writes: RUN, DONE, then count.
    if (getBoolVariableState(cursor)) QUN_STATE = RUN;
    if (getBoolVariableState(cursor)) QUN_STATE = DONE;
    if (*cursor == ',') ++cursor;
    count = getIntVariableState(cursor);
    publish();
  }

  CtrlState* RUN;
  CtrlState* DONE;
  Port* tick;

 private:
  void publish() {
    tick->mSynced = false;
    // The leading 1 counts the port and condition pairs that follow.
    sync(1, tick, static_cast<int>(QUN_STATE == RUN));
  }

  int mSteps;
  int count;
};

class Step : public Connector {
 public:
  Step(const char* name, const Compound* holder, Port* p) : Connector(name, holder, false, 1, p) {}
};

class Top : public Compound {
 public:
  explicit Top(int steps) : Compound("top", nullptr) {
    Ticker* a = new Ticker("a", this, steps);
    mComponents.add(a);
    mConnectors.add(new Step("step", this, a->tick));
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const long steps = model_args::operandOr(model_args::numberOperands(argc, argv), 0, 3);
  // The upper limit fits a 32-bit int, so the narrowing cast below keeps the value.
  if (steps < 0 || steps > 1000000000L) {
    std::fprintf(stderr, "hello: the number of steps must be between 0 and 1000000000 (got %ld)\n",
                 steps);
    return nullptr;
  }
  return new Top(static_cast<int>(steps));
}

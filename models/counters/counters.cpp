// N independent counters (default 3) counting from 0 to K-1 (default 4); the sizes are the
// first two number operands. Each counter steps on its own one-port connector, so the state
// space is the full product: K^N states.
#include <cstdio>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

class Counter : public Atom {
 public:
  Counter(const char* name, const Compound* holder, int limit)
      : Atom(name, holder), COUNT(new CtrlState("COUNT")), inc(new Port("inc", this)),
        mLimit(limit), value(0) {
    mCtrlStates.add(COUNT);
    addPort(inc);
    // Holds because the text from getState carries the control state and the value, and mLimit is
    // fixed at construction; a new field that affects publish must join that text.
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = COUNT;
    value = 0;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == COUNT && port == inc && value < mLimit - 1) ++value;
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "COUNT", QUN_STATE == COUNT);
    setVariableState(st, "value", value);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    // Fields must be read back in the order getState wrote them, since each read moves the cursor
    // on.
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = COUNT;
    if (*cursor == ',') ++cursor;
    value = getIntVariableState(cursor);
    publish();
  }

  CtrlState* COUNT;
  Port* inc;

 private:
  void publish() {
    inc->mSynced = false;
    // With a limit of 4, inc is offered at 0, 1 and 2 and withheld at 3, giving four values; a
    // limit of 1 never offers it.
    sync(1, inc, static_cast<int>(QUN_STATE == COUNT && value < mLimit - 1));
  }

  int mLimit;
  int value;
};

class Single : public Connector {
 public:
  Single(const char* name, const Compound* holder, Port* p) : Connector(name, holder, false, 1, p) {
    // Both declarations rest on this connector moving no data and adding no condition beyond the
    // port's own offer.
    setGuardOnOffers();
    setDataOnPorts();
  }
};

class Counters : public Compound {
 public:
  Counters(int n, int k) : Compound("top", nullptr) {
    for (int i = 0; i < n; ++i) {
      const std::string index = std::to_string(i);
      Counter* c = new Counter(("C_" + index).c_str(), this, k);
      mComponents.add(c);
      // No connector joins two counters, so they interleave freely: the defaults give 4^3 = 64
      // states.
      mConnectors.add(new Single(("inc_" + index).c_str(), this, c->inc));
    }
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const std::vector<long> numbers = model_args::numberOperands(argc, argv);
  const long n = model_args::operandOr(numbers, 0, 3);
  const long k = model_args::operandOr(numbers, 1, 4);
  // Checked while still long, so the casts to int below cannot lose digits.
  if (n < 1 || n > 100000 || k < 1 || k > 1000000000L) {
    std::fprintf(stderr,
                 "counters: need 1 to 100000 counters and a range of 1 to 1000000000 values "
                 "(got %ld and %ld)\n",
                 n, k);
    return nullptr;
  }
  return new Counters(static_cast<int>(n), static_cast<int>(k));
}

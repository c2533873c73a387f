// Ping-pong: atom a serves (p) in rendezvous with atom b (q), then returns (r) on its own.
// Two global states. The number operand 0 leaves out the return, so the second state is a
// deadlock.
#include "operands.hpp"
#include "qun.hpp"

namespace {

// Alternates between READY, which offers p, and SERVED, which offers r. Neither state offers both,
// so two serves can't follow each other without a return between them.
class Server : public Atom {
 public:
  Server(const char* name, const Compound* holder)
      : Atom(name, holder),
        READY(new CtrlState("READY")),
        SERVED(new CtrlState("SERVED")),
        p(new Port("p", this)),
        r(new Port("r", this)) {
    mCtrlStates.add(READY);
    mCtrlStates.add(SERVED);
    addPort(p);
    addPort(r);
  }

  void initialize() override {
    QUN_STATE = READY;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == READY && port == p) {
      QUN_STATE = SERVED;
    } else if (QUN_STATE == SERVED && port == r) {
      QUN_STATE = READY;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "READY", QUN_STATE == READY);
    setStatePlace(st, "SERVED", QUN_STATE == SERVED);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    // Reads in the order getState wrote; the field that is true picks the state.
    if (getBoolVariableState(cursor)) QUN_STATE = READY;
    if (getBoolVariableState(cursor)) QUN_STATE = SERVED;
    publish();
  }

  CtrlState* READY;
  CtrlState* SERVED;
  Port* p;
  Port* r;

 private:
  void publish() {
    p->mSynced = false;
    r->mSynced = false;
    sync(2, p, static_cast<int>(QUN_STATE == READY), r, static_cast<int>(QUN_STATE == SERVED));
  }
};

// Always ready to receive.
class Receiver : public Atom {
 public:
  Receiver(const char* name, const Compound* holder)
      : Atom(name, holder), IDLE(new CtrlState("IDLE")), q(new Port("q", this)) {
    mCtrlStates.add(IDLE);
    addPort(q);
  }

  void initialize() override {
    QUN_STATE = IDLE;
    publish();
  }
  // With a single state there is nothing to change; the port is merely offered again.
  void execute(Port*) override { publish(); }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "IDLE", true);
    return new Leaf(new Atomleaf(st.c_str()));
  }
  // Ignores the saved node, since getState writes a constant; offering q again is all that
  // restoring needs.
  void setState(Node*) override { publish(); }

  CtrlState* IDLE;
  Port* q;

 private:
  void publish() {
    q->mSynced = false;
    sync(1, q, 1);
  }
};

class PingPong : public Compound {
 public:
  explicit PingPong(bool withReturn) : Compound("top", nullptr) {
    Server* a = new Server("a", this);
    Receiver* b = new Receiver("b", this);
    mComponents.add(a);
    mComponents.add(b);
    mConnectors.add(new Connector("go", this, false, 2, a->p, b->q));
    // Without this connector SERVED still offers r, but no interaction uses it, and go can't run
    // because p is off: that is the deadlock.
    if (withReturn) mConnectors.add(new Connector("back", this, false, 1, a->r));
  }
};

}  // namespace

// A missing operand counts as 1, so the return is there by default; any nonzero number, negative
// ones included, keeps it. No value is refused, so there is no null result here.
Compound* Compound::Create(int argc, char** argv) {
  return new PingPong(model_args::operandOr(model_args::numberOperands(argc, argv), 0, 1) != 0);
}

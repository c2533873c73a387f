// A turnstile and a visitor. The visitor pays, then pushes through; the turnstile lets
// `limit` visitors in (default 2, the first number on the command line) and then stays shut.
#include <cstdlib>
#include <string>

#include "qun.hpp"

namespace {

class Visitor : public Atom {
 public:
  Visitor(const char* name, const Compound* holder)
      : Atom(name, holder),
        OUTSIDE(new CtrlState("OUTSIDE")),
        PAID(new CtrlState("PAID")),
        coin(new Port("coin", this)),
        push(new Port("push", this)) {
    mCtrlStates.add(OUTSIDE);
    mCtrlStates.add(PAID);
    addPort(coin);
    addPort(push);
  }

  void initialize() override {
    QUN_STATE = OUTSIDE;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == OUTSIDE && port == coin) {
      QUN_STATE = PAID;
    } else if (QUN_STATE == PAID && port == push) {
      QUN_STATE = OUTSIDE;  // through, and back for another round
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "OUTSIDE", QUN_STATE == OUTSIDE);
    setStatePlace(st, "PAID", QUN_STATE == PAID);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = OUTSIDE;
    if (getBoolVariableState(cursor)) QUN_STATE = PAID;
    publish();
  }

  CtrlState* OUTSIDE;
  CtrlState* PAID;
  Port* coin;
  Port* push;

 private:
  // The engine never withdraws an offer: clear every port, then offer what this state allows.
  void publish() {
    coin->mSynced = false;
    push->mSynced = false;
    sync(2, coin, static_cast<int>(QUN_STATE == OUTSIDE), push,
         static_cast<int>(QUN_STATE == PAID));
  }
};

class Gate : public Atom {
 public:
  Gate(const char* name, const Compound* holder, int limit)
      : Atom(name, holder),
        LOCKED(new CtrlState("LOCKED")),
        UNLOCKED(new CtrlState("UNLOCKED")),
        coin(new Port("coin", this)),
        pass(new Port("pass", this)),
        mLimit(limit) {
    mCtrlStates.add(LOCKED);
    mCtrlStates.add(UNLOCKED);
    addPort(coin);
    addPort(pass);
  }

  void initialize() override {
    QUN_STATE = LOCKED;
    passed = 0;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == LOCKED && port == coin) {
      QUN_STATE = UNLOCKED;
    } else if (QUN_STATE == UNLOCKED && port == pass) {
      QUN_STATE = LOCKED;
      ++passed;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "LOCKED", QUN_STATE == LOCKED);
    setStatePlace(st, "UNLOCKED", QUN_STATE == UNLOCKED);
    setVariableState(st, "passed", passed);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = LOCKED;
    if (getBoolVariableState(cursor)) QUN_STATE = UNLOCKED;
    ++cursor;  // the empty field before the number
    passed = getIntVariableState(cursor);
    publish();
  }

  CtrlState* LOCKED;
  CtrlState* UNLOCKED;
  Port* coin;
  Port* pass;

 private:
  void publish() {
    coin->mSynced = false;
    pass->mSynced = false;
    sync(2, coin, static_cast<int>(QUN_STATE == LOCKED && passed < mLimit), pass,
         static_cast<int>(QUN_STATE == UNLOCKED));
  }

  int mLimit;
  int passed = 0;
};

// A rendezvous: the base class accepts only the set of all its ports.
class Rendezvous : public Connector {
 public:
  Rendezvous(const char* name, const Compound* holder, Port* a, Port* b)
      : Connector(name, holder, false, 2, a, b) {}
};

class Top : public Compound {
 public:
  explicit Top(int limit) : Compound("top", nullptr) {
    Visitor* v = new Visitor("v", this);
    Gate* g = new Gate("g", this, limit);
    mComponents.add(v);
    mComponents.add(g);
    mConnectors.add(new Rendezvous("pay", this, v->coin, g->coin));
    mConnectors.add(new Rendezvous("enter", this, v->push, g->pass));
  }
};

}  // namespace

// The model sees the whole command line, options included: here a number as the first word
// sets the limit ("turnstile 3 --bfs").
Compound* Compound::Create(int argc, char** argv) {
  int limit = 2;
  if (argc > 1) {
    char* end = nullptr;
    long n = std::strtol(argv[1], &end, 10);
    if (end != argv[1] && *end == '\0' && n >= 0 && n <= 1000000) limit = static_cast<int>(n);
  }
  return new Top(limit);
}

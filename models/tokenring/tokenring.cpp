// Token ring: N stations (default 4, from the first number operand). A station asks to enter
// its critical section, enters only while it holds the token, leaves, and hands the token to
// the next station when it is idle. Station 0 starts with the token.
#include <cstdio>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

// Holds a control state and a token flag. Whatever changes either one ends in publish(), which
// recomputes the offered ports from both, so a new transition needs a matching offer there and a
// branch in execute().
class Station : public Atom {
 public:
  Station(const char* name, const Compound* holder, bool token)
      : Atom(name, holder),
        IDLE(new CtrlState("IDLE")),
        WAIT(new CtrlState("WAIT")),
        CRIT(new CtrlState("CRIT")),
        req(new Port("req", this)),
        enter(new Port("enter", this)),
        leave(new Port("leave", this)),
        give(new Port("give", this)),
        get(new Port("get", this)),
        mInitialToken(token),
        hasToken(token) {
    mCtrlStates.add(IDLE);
    mCtrlStates.add(WAIT);
    mCtrlStates.add(CRIT);
    addPort(req);
    addPort(enter);
    addPort(leave);
    addPort(give);
    addPort(get);
    setBehaviourOnText();
  }

  // Restores the token from mInitialToken, because hasToken changes as the ring runs.
  void initialize() override {
    QUN_STATE = IDLE;
    hasToken = mInitialToken;
    publish();
  }

  // Each branch tests the same condition under which publish() offers that port; a port that fits
  // no branch changes nothing.
  void execute(Port* port) override {
    if (QUN_STATE == IDLE && port == req) {
      QUN_STATE = WAIT;
    } else if (QUN_STATE == WAIT && hasToken && port == enter) {
      QUN_STATE = CRIT;
    } else if (QUN_STATE == CRIT && port == leave) {
      QUN_STATE = IDLE;
    } else if (QUN_STATE == IDLE && hasToken && port == give) {
      // Giving needs IDLE, so a station that holds the token while in WAIT must enter and leave
      // before it can pass the token on.
      hasToken = false;
    } else if (!hasToken && port == get) {
      // Control state is not tested here: a station in WAIT has to be able to receive the token,
      // or it could never enter.
      hasToken = true;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "IDLE", QUN_STATE == IDLE);
    setStatePlace(st, "WAIT", QUN_STATE == WAIT);
    setStatePlace(st, "CRIT", QUN_STATE == CRIT);
    setVariableState(st, "hasToken", hasToken);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  // Reads the fields in the order getState() writes them: IDLE, WAIT, CRIT, then hasToken. Change
  // both together.
  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = IDLE;
    if (getBoolVariableState(cursor)) QUN_STATE = WAIT;
    if (getBoolVariableState(cursor)) QUN_STATE = CRIT;
    if (*cursor == ',') ++cursor;
    hasToken = getBoolVariableState(cursor);
    // Offers are not part of the state text, so they are derived again from the restored values.
    publish();
  }

  CtrlState* IDLE;
  CtrlState* WAIT;
  CtrlState* CRIT;
  Port* req;
  Port* enter;
  Port* leave;
  Port* give;
  Port* get;

 private:
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
    // The 5 counts the port and flag pairs that follow. An IDLE station with the token offers req
    // and give; one in WAIT without it offers only get.
    sync(5, req, static_cast<int>(QUN_STATE == IDLE), enter,
         static_cast<int>(QUN_STATE == WAIT && hasToken), leave,
         static_cast<int>(QUN_STATE == CRIT), give, static_cast<int>(QUN_STATE == IDLE && hasToken),
         get, static_cast<int>(!hasToken));
  }

  bool mInitialToken;
  bool hasToken;
};

class Single : public Connector {
 public:
  Single(const char* name, const Compound* holder, Port* p) : Connector(name, holder, false, 1, p) {
    setGuardOnOffers();
    setDataOnPorts();
  }
};

// The token moves from the first port's station to the second's.
class Pass : public Connector {
 public:
  // Expects a give port, then a get port: execute() clears the flag at the first and sets it at
  // the second, which keeps one token in the ring.
  Pass(const char* name, const Compound* holder, Port* from, Port* to)
      : Connector(name, holder, false, 2, from, to) {
    setGuardOnOffers();
    setDataOnPorts();
  }
};

class Ring : public Compound {
 public:
  explicit Ring(int n) : Compound("top", nullptr) {
    std::vector<Station*> stations;
    for (int i = 0; i < n; ++i) {
      stations.push_back(new Station(("S_" + std::to_string(i)).c_str(), this, i == 0));
      mComponents.add(stations.back());
    }
    // A second loop, since a pass connector needs the next station to exist already.
    for (int i = 0; i < n; ++i) {
      const std::string index = std::to_string(i);
      Station* s = stations[i];
      mConnectors.add(new Single(("req_" + index).c_str(), this, s->req));
      mConnectors.add(new Single(("enter_" + index).c_str(), this, s->enter));
      mConnectors.add(new Single(("leave_" + index).c_str(), this, s->leave));
      // The modulo closes the ring: with n = 4, pass_3 joins S_3's give to S_0's get.
      mConnectors.add(
          new Pass(("pass_" + index).c_str(), this, s->give, stations[(i + 1) % n]->get));
    }
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const long n = model_args::operandOr(model_args::numberOperands(argc, argv), 0, 4);
  // A ring of one would hand the token to itself.
  if (n < 2 || n > 100000) {
    std::fprintf(stderr, "tokenring: the number of stations must be between 2 and 100000 (got %ld)\n",
                 n);
    return nullptr;
  }
  // The range check above keeps n well within int.
  return new Ring(static_cast<int>(n));
}

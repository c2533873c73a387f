// Dining philosophers: N philosophers (default 5, from the first number operand) around N
// forks. Each takes its left fork, then its right one, eats and releases both; when every
// philosopher holds a left fork the system is deadlocked.
#include <cstdio>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

// A philosopher cycles THINK, HASLEFT, EAT and back to THINK, and each state offers exactly one
// port. It knows nothing of forks: the connectors built in Dining tie its ports to theirs.
class Phil : public Atom {
 public:
  Phil(const char* name, const Compound* holder)
      : Atom(name, holder),
        THINK(new CtrlState("THINK")),
        HASLEFT(new CtrlState("HASLEFT")),
        EAT(new CtrlState("EAT")),
        getL(new Port("getL", this)),
        getR(new Port("getR", this)),
        rel(new Port("rel", this)) {
    mCtrlStates.add(THINK);
    mCtrlStates.add(HASLEFT);
    mCtrlStates.add(EAT);
    addPort(getL);
    addPort(getR);
    addPort(rel);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = THINK;
    publish();
  }

  // Moves one step along the cycle when the port fits the current state; any other pairing leaves
  // the state as it was. The offers are published again in both cases.
  void execute(Port* port) override {
    if (QUN_STATE == THINK && port == getL) {
      QUN_STATE = HASLEFT;
    } else if (QUN_STATE == HASLEFT && port == getR) {
      QUN_STATE = EAT;
    } else if (QUN_STATE == EAT && port == rel) {
      QUN_STATE = THINK;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "THINK", QUN_STATE == THINK);
    setStatePlace(st, "HASLEFT", QUN_STATE == HASLEFT);
    setStatePlace(st, "EAT", QUN_STATE == EAT);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  // Reads the flags back in the order getState writes them, so a state added or moved in one must
  // be changed in the other. Publishing afterwards makes the offers match the restored state
  // instead of the one before it.
  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = THINK;
    if (getBoolVariableState(cursor)) QUN_STATE = HASLEFT;
    if (getBoolVariableState(cursor)) QUN_STATE = EAT;
    publish();
  }

  CtrlState* THINK;
  CtrlState* HASLEFT;
  CtrlState* EAT;
  Port* getL;
  Port* getR;
  Port* rel;

 private:
  // Clears the marks of the last step, then offers each port with a 0 or 1 derived from the state.
  // The leading 3 counts the port and flag pairs and must grow with them. In HASLEFT the flags are
  // 0, 1, 0, so only getR is offered.
  void publish() {
    getL->mSynced = false;
    getR->mSynced = false;
    rel->mSynced = false;
    sync(3, getL, static_cast<int>(QUN_STATE == THINK), getR,
         static_cast<int>(QUN_STATE == HASLEFT), rel, static_cast<int>(QUN_STATE == EAT));
  }
};

// A fork records that it is taken but not by whom. That only its holder puts it back follows from
// the wiring in Dining and from the philosopher's own states.
class Fork : public Atom {
 public:
  Fork(const char* name, const Compound* holder)
      : Atom(name, holder),
        FREE(new CtrlState("FREE")),
        TAKEN(new CtrlState("TAKEN")),
        take(new Port("take", this)),
        put(new Port("put", this)) {
    mCtrlStates.add(FREE);
    mCtrlStates.add(TAKEN);
    addPort(take);
    addPort(put);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = FREE;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == FREE && port == take) {
      QUN_STATE = TAKEN;
    } else if (QUN_STATE == TAKEN && port == put) {
      QUN_STATE = FREE;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "FREE", QUN_STATE == FREE);
    setStatePlace(st, "TAKEN", QUN_STATE == TAKEN);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = FREE;
    if (getBoolVariableState(cursor)) QUN_STATE = TAKEN;
    publish();
  }

  CtrlState* FREE;
  CtrlState* TAKEN;
  Port* take;
  Port* put;

 private:
  // While the fork is TAKEN, take is offered with 0, which is what keeps the neighbour's getL or
  // getR from happening.
  void publish() {
    take->mSynced = false;
    put->mSynced = false;
    sync(2, take, static_cast<int>(QUN_STATE == FREE), put,
         static_cast<int>(QUN_STATE == TAKEN));
  }
};

// Rendezvous of two ports: the only interaction is the full set.
class Rendezvous2 : public Connector {
 public:
  Rendezvous2(const char* name, const Compound* holder, Port* p0, Port* p1)
      : Connector(name, holder, false, 2, p0, p1) {
    setGuardOnOffers();
    setDataOnPorts();
  }
};

// Rendezvous of three ports.
class Rendezvous3 : public Connector {
 public:
  Rendezvous3(const char* name, const Compound* holder, Port* p0, Port* p1, Port* p2)
      : Connector(name, holder, false, 3, p0, p1, p2) {
    setGuardOnOffers();
    setDataOnPorts();
  }
};

class Dining : public Compound {
 public:
  // Atoms are made in a first pass and connectors in a second, because philosopher i needs fork i
  // + 1, which would not exist yet in a single pass.
  explicit Dining(int n) : Compound("top", nullptr) {
    std::vector<Phil*> phils;
    std::vector<Fork*> forks;
    for (int i = 0; i < n; ++i) {
      const std::string index = std::to_string(i);
      phils.push_back(new Phil(("Phil_" + index).c_str(), this));
      forks.push_back(new Fork(("Fork_" + index).c_str(), this));
      mComponents.add(phils.back());
      mComponents.add(forks.back());
    }
    for (int i = 0; i < n; ++i) {
      const std::string index = std::to_string(i);
      // Fork i is the left fork of philosopher i and the right fork of the one before. The modulo
      // closes the ring: with n = 5, philosopher 4 has fork 4 on the left and fork 0 on the right.
      Fork* right = forks[(i + 1) % n];
      mConnectors.add(new Rendezvous2(("getL_" + index).c_str(), this, phils[i]->getL,
                                      forks[i]->take));
      mConnectors.add(new Rendezvous2(("getR_" + index).c_str(), this, phils[i]->getR,
                                      right->take));
      // Both forks go back in one interaction, so there is no state in which a philosopher has
      // released only one of them.
      mConnectors.add(new Rendezvous3(("rel_" + index).c_str(), this, phils[i]->rel,
                                      forks[i]->put, right->put));
    }
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const long n = model_args::operandOr(model_args::numberOperands(argc, argv), 0, 5);
  // One philosopher would need the same fork twice in one release. The most make a model of
  // a million atoms (bench/model-size.sh).
  if (n < 2 || n > 500000) {
    std::fprintf(stderr,
                 "philosophers: the number of philosophers must be between 2 and 500000 "
                 "(got %ld)\n",
                 n);
    return nullptr;
  }
  // The range check above comes first, so narrowing from long to int cannot change the value.
  return new Dining(static_cast<int>(n));
}

// One step of exploration on the model, shared by the drivers.
#include "internal/expansion-step.hpp"

#include "component.hpp"
#include "connector.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore {

bool explorable(Connector* c) { return !c->dominated(); }

void executeChosen(Connector* c) { c->execute(); }

Connector* ExpansionStep::nextOf(Connector* c) { return c->next(); }

Node* ExpansionStep::initialState() {
  mSched.mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  Node* initial = mSched.mSystem->getState();
  initial->setIndex(0);
  bool isNew = false;
  mStore.enter(initial, 0, isNew);
  return initial;
}

void ExpansionStep::restore(Node* state) { mSched.mSystem->setState(state); }

Connector* ExpansionStep::activate() {
  mSched.mLegal = mSched.mSystem->activate(false);
  return mSched.mLegal;
}

Node* ExpansionStep::execute(Connector* c) {
  mSched.mConnectorChoice = c;
  mLabel = c->label();
  executeChosen(c);
  // Only the snapshot raises them.
  global_prune = false;
  global_error = false;
  faulty_leaf = nullptr;
  return mSched.mSystem->getState();
}

Successor ExpansionStep::identify(Node* successor) {
  ++mCounters.totalTrans;
  Successor s;
  s.state = successor;
  successor->setIndex(mCounters.totalNodes);
  s.number = mStore.enter(successor, mCounters.totalNodes, s.isNew);
  if (s.isNew) {
    ++mCounters.totalNodes;
    s.pruned = global_prune;
    if (s.pruned) ++mCounters.total_pruned;
  }
  return s;
}

}  // namespace explore

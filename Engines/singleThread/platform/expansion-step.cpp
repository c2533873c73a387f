// One step of exploration on the model: what is not called once per transition.
#include "internal/expansion-step.hpp"

#include "component.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore {

Node* ExpansionStep::initialState() {
  mSched.mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  Node* initial = mSched.mSystem->getState();
  initial->setIndex(0);
  bool isNew = false;
  mStore.enter(initial, 0, isNew);
  return initial;
}

}  // namespace explore

// The two untimed optimised loops of the settings object.
#include <iostream>

#include "component.hpp"
#include "connector.hpp"
#include "port.hpp"
#include "scheduler.hpp"

namespace {

std::ostream& traceOf(std::ostream* simout) { return simout != nullptr ? *simout : std::cout; }

}  // namespace

void Scheduler::runOptimizedExecution() {
  mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  do {
    mLegal = mSystem->activate(true);
  } while (execMaxSynchronize(mLegal));
}

bool Scheduler::execMaxSynchronize(Connector* list) {
  std::ostream& out = traceOf(simout);
  if (list == nullptr || list->mDominated) {
    out << "scheduler : deadlock" << std::endl;
    return false;
  }
  for (Connector* c = list; c != nullptr && !c->mDominated; c = c->mNext) {
    // A trace that refuses output ends the run; the program reports the lost output.
    if (out.bad()) return false;
    if (!mQuiet) out << "scheduler : " << c->label() << std::endl;
    c->actuate();
    c->execute();
    if (countStep()) return false;
  }
  return true;
}

void Scheduler::runOptimizedExec2() {
  std::ostream& out = traceOf(simout);
  mSystem->setup(this);
  mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  mSystem->setStaticPrioLevel();
  // Also points every atom at this settings object, whose heap its notifications feed.
  mSystem->initPrioHeap(this);
  for (;;) {
    if (out.bad()) return;
    Connector* c = mPrioHeap.getCount() > 0 ? mPrioHeap.get() : nullptr;
    if (c == nullptr) {
      std::cout << "Error or Deadlock!\n" << std::flush;
      return;
    }
    c->mQueued = false;
    Connector* legal = c->evaluate(nullptr, false, true);
    if (legal == nullptr) continue;
    if (!mQuiet) out << "scheduler : " << legal->label() << std::endl;
    legal->actuate();
    legal->execute();
    if (countStep()) return;
    Interaction* done = legal->mFeasibleInter;
    if (done == nullptr) continue;
    for (int i = 0; i < legal->mPorts.count(); ++i)
      if (done->mSynced.in(i)) legal->mPorts[i]->notifyDependentPorts();
  }
}

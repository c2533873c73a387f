// The two untimed optimised loops of the settings object.
#include <iostream>

#include "component.hpp"
#include "connector.hpp"
#include "port.hpp"
#include "scheduler.hpp"

namespace {

std::ostream& traceOf(std::ostream* simout) { return simout != nullptr ? *simout : std::cout; }

// What the notice that time is abstracted names.
const char* const OPTIMISED_RUN = "optimised execution";

}  // namespace

void Scheduler::runOptimizedExecution() {
  mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  do {
    mLegal = mSystem->activate(true);
  } while (execMaxSynchronize(mLegal));
}

// Both loops execute an interaction as exploration does: at the first date from 0 on that its
// window admits (the clocks stay at 0), after up() ran again below and at the connector on the
// atoms as they are now, which earlier connectors of an --opt1 pass may have changed. An
// interaction that no such date admits cannot happen, so it is not executed, and a connector
// with none is passed over.
bool Scheduler::execMaxSynchronize(Connector* list) {
  std::ostream& out = traceOf(simout);
  bool executed = false;
  for (Connector* c = list; c != nullptr && !c->mDominated; c = c->mNext) {
    // A trace that refuses output ends the run; the program reports the lost output.
    if (out.bad()) return false;
    mSystem->noticeAbstractedTime(c, OPTIMISED_RUN);
    if (!c->selectDated()) continue;
    if (!mQuiet) out << "scheduler : " << c->label() << std::endl;
    c->executeExplored();
    executed = true;
    if (countStep()) return false;
  }
  // Nothing changed: the next activation would offer the same again.
  if (!executed) {
    out << "scheduler : deadlock" << std::endl;
    return false;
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
    mSystem->noticeAbstractedTime(legal, OPTIMISED_RUN);
    // Out of the heap, as one not legal, until one of its atoms moves.
    if (!legal->selectDated()) continue;
    if (!mQuiet) out << "scheduler : " << legal->label() << std::endl;
    legal->executeExplored();
    if (countStep()) return;
    Interaction* done = legal->mFeasibleInter;
    if (done == nullptr) continue;
    for (int i = 0; i < legal->mPorts.count(); ++i)
      if (done->mSynced.in(i)) legal->mPorts[i]->notifyDependentPorts();
  }
}

/*
 * Links a priority to the patterns and connectors it orders, and derives static connector levels
 * from it. setup() files it in its low pattern's inhibitor list. setupPrioLevel() follows those
 * lists to spread levels, so its recursion misses a priority not yet set up.
 */
#include "priority.hpp"

#include "component.hpp"
#include "connector.hpp"
#include "executable.hpp"
#include "internal/activation.hpp"

Priority::Priority(Compound* holder, Interaction* low, Interaction* high, QUN::Time delay)
    : mHolder(holder), mLow(low), mHigh(high), mEvaluated(false), mApplied(false),
      mDelay(delay) {}

Priority::~Priority() {}

bool Priority::guard() const { return true; }

void Priority::notePending() {
  // The flag keeps a priority from being queued twice; callers check mOwner for null first.
  if (activation::hooksOff || mQueued) return;
  mQueued = true;
  mOwner->queuePriority(mOwnerIndex);
}

void Priority::apply(Executable& eLow, Executable& eHigh) {
  eHigh.dominate(eLow, mDelay);
  mApplied = true;
}

void Priority::setup() {
  mLow->mInhibitors.add(this);
  Connector* low = mLow->mConnector;
  low->setDominatedPriority(this);
  if (mHigh != nullptr) {
    mHigh->mConnector->setDominatorPriority(this);
    return;
  }
  // With no high pattern, each other connector of the low one's compound is registered as
  // dominator.
  Compound* holder = low->holder();
  if (holder == nullptr) return;
  for (int i = 0; i < holder->mConnectors.count(); ++i)
    if (holder->mConnectors[i] != low) holder->mConnectors[i]->setDominatorPriority(this);
}

namespace {

void setupAll(Array<Priority, false>& priorities) {
  for (int i = 0; i < priorities.count(); ++i) priorities[i]->setupPrioLevel();
}

}  // namespace

void Priority::setupPrioLevel() {
  // A priority without high pattern orders nothing statically: its low connector keeps its
  // level (a connector without level already comes after every levelled one).
  if (mHigh == nullptr) return;
  Connector* low = mLow->mConnector;
  Connector* high = mHigh->mConnector;
  const int none = Connector::noPrio();
  // One known level fixes the other: high at 5 puts low at 4. When both are set nothing changes,
  // which ends the recursion.
  if (low->mPriority == none) {
    if (high->mPriority == none) {
      low->mPriority = 0;
      high->mPriority = 1;
      setupAll(mLow->mInhibitors);
      setupAll(mHigh->mInhibitors);
    } else {
      low->mPriority = high->mPriority - 1;
      setupAll(mLow->mInhibitors);
    }
  } else if (high->mPriority == none) {
    high->mPriority = low->mPriority + 1;
    setupAll(mHigh->mInhibitors);
  }
}

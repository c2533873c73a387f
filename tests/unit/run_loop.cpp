// The timed run loop against a wall clock that the test drives: each step of the model costs a
// fixed amount of platform time, so catch-up, the platform part, urgency and drift endings are
// reproducible to the microsecond.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "engine.hpp"
#include "port.hpp"

namespace {

using QUN::Time;

const Time MS(1000);

// A wall clock that moves only when waited for or when the model spends time.
class ScriptedClock : public PlatformClock {
 public:
  ScriptedClock() : PlatformClock("linux_clock") {}
  Time time() const override { return mNow; }
  void wait(const Time& date) override {
    if (mNow < date) mNow = date;
  }
  Time mNow{0};
};

struct Window {
  Time low, high;
  Urgency urgency;
};

// One port whose window, relative to the previous step, is windows[step] (the last one repeats);
// every execution costs `cost` of wall time.
class Worker : public Atom {
 public:
  Worker(Compound* holder, ScriptedClock& wall, std::vector<Window> windows, Time cost)
      : Atom("A", holder), work(new Port("work", this)), mWall(wall), mWindows(windows),
        mCost(cost) {
    holder->mComponents.add(this);
    addPort(work);
  }

  void initialize() override {
    if (mX == nullptr) {
      mX = new Clock("x", static_cast<LogicalClock*>(mClock));
      mClocks.add(mX);
      for (const Window& w : mWindows) {
        mConstraints.add(new Constraint(mX, w.low, w.high, w.urgency));
      }
    }
    publish();
  }
  void execute(Port*) override {
    mX->reset();
    ++mSteps;
    mWall.mNow = mWall.mNow + mCost;
    publish();
  }
  Node* getState() override { return nullptr; }
  void setState(Node*) override {}

  Port* work;

 private:
  void publish() {
    const int last = mConstraints.count() - 1;
    work->mSynced = false;
    rt_sync(1, work, 1, mConstraints[mSteps < last ? mSteps : last]);
  }

  ScriptedClock& mWall;
  std::vector<Window> mWindows;
  Time mCost;
  Clock* mX = nullptr;
  int mSteps = 0;
};

class Step : public Connector {
 public:
  Step(Compound* holder, Port* p) : Connector("run", holder, false, 1, p) {
    holder->mConnectors.add(this);
  }
};

struct Case {
  const char* name;
  std::vector<Window> windows;
  Time cost;
  Time maxDrift;
  unsigned limit;
  bool quiet;
  std::string trace;
};

class RunLoop : public ::testing::TestWithParam<Case> {};

TEST_P(RunLoop, Trace) {
  const Case& c = GetParam();
  ScriptedClock wall;
  Compound top("top", nullptr);
  Worker* worker = new Worker(&top, wall, c.windows, c.cost);
  new Step(&top, worker->work);
  LogicalClock logical("logical_clock", wall);
  StandardSemantics semantics;
  EDFdeltaScheduler scheduler(40 * MS);
  std::ostringstream out;
  StandardExecuter engine(top, logical, semantics, scheduler, c.quiet, c.limit, out, 1,
                          c.maxDrift);
  engine.initialize();
  engine.run();
  EXPECT_EQ(out.str(), c.trace);
}

const Window kDelayable3{Time(0), 3 * MS, DELAYABLE};
const Window kLazy3{Time(0), 3 * MS, LAZY};
const Window kEagerNow{Time(0), Time::MAX, EAGER};
const Window kEagerAt10{10 * MS, Time::MAX, EAGER};

const char* const kBug =
    "Interactions computation error: deadlock found that does not exist! (there is an engine "
    "bug)\n";

INSTANTIATE_TEST_SUITE_P(
    WallClock, RunLoop,
    ::testing::Values(
        // Time may pass: the logical clock catches up with the wall clock, and a deadline
        // reached exactly is still kept.
        Case{"CatchUp", {kDelayable3}, 3 * MS, 40 * MS, 3, false,
             "scheduler [0ms] top/run/A:work delayable (0ms,3ms)\n"
             "scheduler [0ms-> 3ms] top/run/A:work delayable (0ms,3ms)\n"
             "scheduler [3ms-> 6ms] top/run/A:work delayable (3ms,6ms)\n"
             "Execution limit size (3) reached!\n"},
        Case{"UrgencyViolated", {kDelayable3}, 5 * MS, 40 * MS, 0, false,
             "scheduler [0ms] top/run/A:work delayable (0ms,3ms)\n"
             "scheduler [0ms-> 5ms] urgency violated! (at least one transition is urgent at "
             "3ms)\n"},
        Case{"UrgencyViolatedQuiet", {kDelayable3}, 5 * MS, 40 * MS, 0, true, ""},
        // A step due now leaves the logical clock behind and shows the wall clock.
        Case{"PlatformPartAfterAWait", {kEagerAt10, kEagerNow}, 2 * MS, 40 * MS, 2, false,
             "scheduler [0ms] , wait for 10ms, top/run/A:work eager (10ms,_)\n"
             "scheduler [10ms (platform=12ms)] top/run/A:work eager (10ms,_)\n"
             "Execution limit size (2) reached!\n"},
        // A lead equal to the bound is allowed; one beyond it ends the run.
        Case{"TooMuchDrift", {kEagerNow}, 2 * MS, 4 * MS, 0, false,
             "scheduler [0ms] top/run/A:work eager (0ms,_)\n"
             "scheduler [0ms (platform=2ms)] top/run/A:work eager (0ms,_)\n"
             "scheduler [0ms (platform=4ms)] top/run/A:work eager (0ms,_)\n"
             "scheduler [0ms (platform=6ms)] too much drift beetween logical clock and real-time "
             "clock! (drift is 6ms)\n"},
        Case{"TooMuchDriftQuiet", {kEagerNow}, 2 * MS, 4 * MS, 0, true, ""},
        // The window closed while the step ran: nothing is left to choose.
        Case{"NoChoice", {kLazy3}, 5 * MS, 40 * MS, 0, false,
             std::string("scheduler [0ms] top/run/A:work lazy (0ms,3ms)\n"
                         "scheduler [0ms-> 5ms] ") +
                 kBug},
        Case{"NoChoiceQuiet", {kLazy3}, 5 * MS, 40 * MS, 0, true, kBug}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

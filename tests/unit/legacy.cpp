// The legacy real-time loop: candidate dates, the choice rules with their delta, fair ties,
// and the endings of the loop on platform clocks that misbehave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

// Checks the scheduler's legacy loop at two levels. Apart from the one on setChoice, the
// LegacyChoice tests hand a scheduler its candidates directly, call rt_choose for a date and read
// back the choice with its next date and deadline. The LegacyLoop tests build a one-port Model,
// run runRandomExecution through a Loop and compare the captured trace. The platform clock given
// to Loop decides how time passes: SimuClock for runs that reach their step limit, CreepingClock
// for runs that must end early.
const QUN::Time MAX = QUN::Time::MAX;

// A platform clock that moves by `step` every time it is read, as a wall clock does under a
// slow loop.
class CreepingClock : public PlatformClock {
 public:
  explicit CreepingClock(long long step) : PlatformClock("creeping"), mStep(step) {}
  QUN::Time time() const override {
    // The reading from before the step is returned, so two reads in a row differ by exactly mStep.
    // As time() is const, mNow has to be mutable.
    QUN::Time t = mNow;
    mNow = mNow + QUN::Time(mStep);
    return t;
  }
  void wait(const QUN::Time& date) override {
    // Jumps to the date without blocking, and never moves backwards when the date has already
    // passed.
    if (mNow < date) mNow = date;
  }

 private:
  long long mStep;
  mutable QUN::Time mNow;
};

// One port, always offered, under an optional constraint; counts its executions.
class Probe : public Atom {
 public:
  Probe(const Compound* holder, Constraint* window)
      : Atom("probe", holder), p(new Port("p", this)), window(window) {
    addPort(p);
    if (window != nullptr) mConstraints.add(window);
  }
  void initialize() override { publish(); }
  void execute(Port*) override {
    ++executed;
    publish();
  }
  Node* getState() override { return new Leaf(new Atomleaf("s")); }
  void setState(Node*) override {}

  Port* p;
  Constraint* window;
  int executed = 0;

 private:
  // Runs from initialize and again after each execution, so the port is offered anew for the next
  // step; clearing mSynced first makes each offer start from an unsynced port.
  void publish() {
    p->mSynced = false;
    rt_sync(1, p, 1, window);
  }
};

struct Model {
  // The order matters: the probe needs the compound as its holder, and the connector needs the
  // probe's port.
  explicit Model(Constraint* window) : root(new Compound("top", nullptr)) {
    probe = new Probe(root.get(), window);
    root->mComponents.add(probe);
    root->mConnectors.add(new Connector("c", root.get(), false, 1, probe->p));
  }
  std::unique_ptr<Compound> root;
  Probe* probe;
};

// A settings object on its own clocks, with the trace captured.
struct Loop {
  Loop(Compound* root, PlatformClock* platform) : s(root, 0, false, 1, 0, 0) {
    s.mPlatformClock = platform;
    s.mLogicalClock = new LogicalClock("Real-Time Clock", platform);
    s.simout = &trace;
  }
  Scheduler s;
  std::ostringstream trace;
};

// Internal ports standing for candidates: the choice rules look only at dates.
struct Candidates {
  explicit Candidates(const std::vector<Constraint*>& constraints) {
    for (Constraint* c : constraints) {
      ports.emplace_back(new Port("q", static_cast<const Atom*>(nullptr)));
      ports.back()->setConstraint(c);
      // Candidates takes over the constraints made by the table; a null entry, which stands for an
      // unconstrained port, is stored as an empty pointer.
      owned.emplace_back(c);
    }
    // The chain keeps the table's order.
    for (std::size_t i = ports.size(); i-- > 0;)
      ports[i]->setNext(i + 1 < ports.size() ? ports[i + 1].get() : nullptr);
  }
  Port* head() const { return ports.empty() ? nullptr : ports.front().get(); }
  int indexOf(const Port* p) const {
    for (std::size_t i = 0; i < ports.size(); ++i)
      if (ports[i].get() == p) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::unique_ptr<Port>> ports;
  std::vector<std::unique_ptr<Constraint>> owned;
};

Constraint* window(long long low, long long high, Urgency u) {
  return new Constraint(static_cast<const GenericClock*>(nullptr), QUN::Time(low),
                        QUN::Time(high), u);
}

struct ChoiceCase {
  const char* what;
  // A function and not a ready vector, because each Candidates frees the constraints it is given,
  // so every use needs fresh ones.
  std::vector<Constraint*> (*make)();
  int chosen;  // index among the candidates, -1 for none
  QUN::Time next;
  QUN::Time deadline;
  // Earliest over the candidates, which need not be the chosen one's: with windows ending at 5000
  // and 2050 the first is chosen, yet this is 2050.
  QUN::Time earliestDeadline;
};

// All at date 0, with the default delta of 80 microseconds.
const ChoiceCase kChoiceCases[] = {
    {"one unconstrained candidate is taken now", [] { return std::vector<Constraint*>{nullptr}; },
     0, 0, MAX, MAX},
    {"no candidate", [] { return std::vector<Constraint*>{}; }, -1, MAX, MAX, MAX},
    {"a window already over is never a candidate",
     [] { return std::vector<Constraint*>{window(-100, -10, EAGER)}; }, -1, MAX, MAX, MAX},
    {"an eager window ahead: next and deadline at its start",
     [] { return std::vector<Constraint*>{window(500, 600, EAGER)}; }, 0, 500, 500, 500},
    {"a later one with an earlier deadline within delta of the choice's next replaces it",
     [] { return std::vector<Constraint*>{window(1000, 5000, DELAYABLE), window(1050, 1060, DELAYABLE)}; },
     1, 1050, 1060, 1060},
    {"a deadline exactly delta after the choice's next is still close enough",
     [] { return std::vector<Constraint*>{window(1000, 5000, DELAYABLE), window(1070, 1080, DELAYABLE)}; },
     1, 1070, 1080, 1080},
    {"a later one whose earlier deadline is beyond delta does not",
     [] { return std::vector<Constraint*>{window(1000, 5000, DELAYABLE), window(2000, 2050, DELAYABLE)}; },
     0, 1000, 5000, 2050},
    {"an earlier one replaces when it still leaves delta before the choice's deadline",
     [] { return std::vector<Constraint*>{window(1000, 1050, DELAYABLE), window(960, MAX.value(), LAZY)}; },
     1, 960, MAX, 1050},
    {"an earlier one exactly delta before the choice's deadline does not",
     [] { return std::vector<Constraint*>{window(1000, 1050, DELAYABLE), window(970, MAX.value(), LAZY)}; },
     0, 1000, 1050, 1050},
    {"an unreachable candidate before a reachable one is skipped",
     [] { return std::vector<Constraint*>{window(-50, -1, LAZY), nullptr}; }, 1, 0, MAX, MAX},
};

TEST(LegacyChoice, RulesOnATableOfCandidates) {
  for (const ChoiceCase& c : kChoiceCases) {
    SCOPED_TRACE(c.what);
    Candidates cands(c.make());
    Scheduler s(nullptr, 0, false, 1, 0, 0);
    s.mInternals = cands.head();
    s.setDeadline(0);
    EXPECT_EQ(s.mDeadline, c.earliestDeadline);
    EXPECT_EQ(s.deadlock(0), c.chosen < 0);
    // With delta 80 and a first choice of [1000,5000], a second deadline of 1080 is 80 after 1000
    // and wins, while 2050 is 1050 after it and does not. With a first choice of [1000,1050], a
    // start at 960 leaves 90 before the deadline and wins, while 970 leaves exactly 80 and does
    // not. A LAZY choice reports MAX as its deadline.
    s.rt_choose(0);
    EXPECT_EQ(s.mChoice, nullptr);
    EXPECT_EQ(cands.indexOf(s.mChoicePort), c.chosen);
    EXPECT_EQ(s.mChoiceNext, c.next);
    EXPECT_EQ(s.mChoiceDeadline, c.deadline);
  }
}

TEST(LegacyChoice, PortDatesFollowTheAtomClock) {
  SimuClock platform("simu");
  LogicalClock logical("logical", platform);
  Clock x("x", logical);
  logical.setTime(2000);
  // Resetting at 2000 makes x lag the logical clock by 2000, so a bound on x becomes a scheduler
  // date by adding 2000: 4000 gives 6000 and 3500 gives 5500.
  x.reset();
  logical.setTime(5000);  // x reads 3000
  struct Case {
    long long low, high;
    Urgency u;
    QUN::Time next, deadline;
  } cases[] = {
      {1000, 4000, DELAYABLE, 5000, 6000},  // inside: now, and the window's end moved back
      {3500, 4000, EAGER, 5500, 5500},      // ahead: both at its start
  };
  for (const Case& c : cases) {
    Candidates cands({new Constraint(&x, QUN::Time(c.low), QUN::Time(c.high), c.u)});
    Scheduler s(nullptr, 0, false, 1, 0, 0);
    s.mLogicalClock = new LogicalClock("Real-Time Clock", platform);
    s.mLogicalClock->setTime(5000);
    // The settings object's logical clock stands in for the one x runs on.
    x.mLogicalClock = s.mLogicalClock;
    s.mInternals = cands.head();
    s.rt_choose(5000);
    EXPECT_EQ(s.mChoicePort, cands.head());
    EXPECT_EQ(s.mChoiceNext, c.next);
    EXPECT_EQ(s.mChoiceDeadline, c.deadline);
    // s and its clock belong to this iteration, so x is pointed back at the outer clock before the
    // next one starts.
    x.mLogicalClock = &logical;
  }
}

TEST(LegacyChoice, EqualCandidatesAreChosenEquallyOften) {
  for (int k : {2, 3, 4}) {
    SCOPED_TRACE(k);
    Candidates cands(std::vector<Constraint*>(static_cast<std::size_t>(k), nullptr));
    Scheduler s(nullptr, 0, false, 1, 0, 0);
    s.mInternals = cands.head();
    const int draws = 4000;
    std::vector<int> hits(static_cast<std::size_t>(k), 0);
    for (int seed = 1; seed <= draws; ++seed) {
      std::srand(static_cast<unsigned int>(seed));
      s.rt_choose(0);
      const int i = cands.indexOf(s.mChoicePort);
      // A missing choice gives -1, which would index outside hits, so the test has to stop here.
      ASSERT_GE(i, 0);
      ++hits[static_cast<std::size_t>(i)];
    }
    // About six standard deviations either side of draws / k.
    const double expected = static_cast<double>(draws) / k;
    // For k = 4 the expected count is 1000 and each candidate must land between 800 and 1200;
    // always keeping the first of equal candidates would give 4000 and zeros.
    for (int h : hits) {
      EXPECT_GT(h, expected * 0.8);
      EXPECT_LT(h, expected * 1.2);
    }
  }
}

TEST(LegacyChoice, SetChoiceKeepsOneKindOfChoice) {
  Scheduler s(nullptr, 0, false, 1, 0, 0);
  Port p("p", static_cast<const Atom*>(nullptr));
  s.setChoice(&p, 3, 7);
  EXPECT_EQ(s.mChoicePort, &p);
  EXPECT_EQ(s.mChoice, nullptr);
  EXPECT_EQ(s.mChoiceNext, QUN::Time(3));
  EXPECT_EQ(s.mChoiceDeadline, QUN::Time(7));
  s.setChoice(static_cast<Interaction*>(nullptr), 4, 8);
  // A null interaction still clears the port: the overload that is called sets the kind of choice,
  // not the value passed.
  EXPECT_EQ(s.mChoicePort, nullptr);
  EXPECT_EQ(s.mChoiceNext, QUN::Time(4));
}

// Equal candidates are drawn in a fixed order, the interactions of the legal connectors before
// the internal ports: with one of each, the first draw decides whether the second one is taken.
TEST(LegacyChoice, InteractionsComeBeforeInternalPorts) {
  Connector c("c", nullptr, false);
  Interaction inter(&c, BitVector::EMPTY);
  c.setFeasibleInter(&inter);
  Candidates port({nullptr});
  Scheduler s(nullptr, 0, false, 1, 0, 0);
  s.mLegal = &c;
  s.mInternals = port.head();
  int tookPort = 0;
  const int seeds = 40;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    std::srand(static_cast<unsigned int>(seed));
    const bool second = std::rand() % 2 == 0;
    // Seeding again makes rt_choose draw the very number just used for the prediction. An extra
    // rand() call ahead of that draw would break the match.
    std::srand(static_cast<unsigned int>(seed));
    s.rt_choose(0);
    EXPECT_EQ(s.mChoicePort, second ? port.head() : nullptr);
    EXPECT_EQ(s.mChoice, second ? nullptr : &inter);
    tookPort += second ? 1 : 0;
  }
  // Both outcomes were seen, so the order was really put to the test.
  EXPECT_GT(tookPort, 0);
  EXPECT_LT(tookPort, seeds);
  // inter is declared after c and so is destroyed first; detaching it keeps c from holding a
  // pointer to a dead object.
  c.setFeasibleInter(nullptr);
}

// Drops one final newline, then returns what follows the last newline left, or the whole text if
// there is none. Lines A and B give B, with or without a newline after B.
std::string lastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

TEST(LegacyLoop, EndsWhenTheLogicalClockIsPastTheDeadline) {
  Model m(window(0, 1000, DELAYABLE));
  Loop loop(m.root.get(), new CreepingClock(5000));
  loop.s.runRandomExecution();
  // With a step of 5000 the logical clock reaches 5000 and the real-time reading 10000. The window
  // closes at 1000, so its deadline has passed before the probe can execute.
  EXPECT_EQ(loop.trace.str(),
            "scheduler [l: 0ms, r: 0ms] -> [l: 5ms, r: 10ms]miss deadline! (deadline 1ms)\n");
  EXPECT_EQ(m.probe->executed, 0);
}

TEST(LegacyLoop, EndsWhenThePlatformClockDrifts) {
  Model m(nullptr);
  Loop loop(m.root.get(), new CreepingClock(100));
  loop.s.runRandomExecution();
  EXPECT_EQ(lastLine(loop.trace.str()),
            "scheduler [l: 0ms, r: 0ms] -> [l: 0ms, r: 0ms]too much drift beetween logical clock "
            "and real-time clock! (drift is 0ms)");
  // Without a window there is no deadline to end the run first. The trace cuts the drift of 200
  // microseconds down to 0ms, so the exact value is read from the field.
  EXPECT_EQ(loop.s.mDrift, QUN::Time(200));
  EXPECT_EQ(m.probe->executed, 0);
}

TEST(LegacyLoop, StepLimitAndRandomWaitingOnSimulatedTime) {
  struct Case {
    int zeroWaiting;
    long long maxWait;
    const char* step;
  } cases[] = {
      {1, 100, "scheduler [l: 0ms, r: 0ms] -> [l: 0ms, r: 0ms]choose top/c/probe:p lazy , wait "
               "for 0ms, execute...\n"},
      // No room to wait: the random target is now.
      {0, 0, "scheduler [l: 0ms, r: 0ms] -> [l: 0ms, r: 0ms], (random) wait for 0ms, choose "
             "top/c/probe:p lazy , wait for 0ms, execute...\n"},
  };
  for (const Case& c : cases) {
    Model m(nullptr);
    Loop loop(m.root.get(), new SimuClock("simu clock"));
    loop.s.mZeroWaiting = c.zeroWaiting;
    loop.s.mMaxWait = c.maxWait;
    loop.s.mSimLimit = true;
    loop.s.mMaxSimLimit = 3;
    loop.s.runRandomExecution();
    EXPECT_EQ(m.probe->executed, 3);
    EXPECT_EQ(loop.s.mSimStep, 3);
    EXPECT_EQ(loop.trace.str(), std::string(c.step) + c.step + c.step);
    // The probe has no window and can be taken at once, and neither case waits, so the logical
    // clock stays at 0 and the three steps print the same text.
    EXPECT_EQ(loop.s.mLogicalClock->time(), QUN::Time(0));
  }
}

TEST(LegacyLoop, TraceOfStatesAndQuietRuns) {
  Model m(window(2000, 3000, EAGER));
  Loop loop(m.root.get(), new SimuClock("simu clock"));
  loop.s.mTrace = 1;
  // Quiet leaves out the scheduler's own step text; the state lines switched on by mTrace still
  // appear, one per step.
  loop.s.mQuiet = true;
  loop.s.mSimLimit = true;
  loop.s.mMaxSimLimit = 2;
  loop.s.runRandomExecution();
  // The probe's window stays where it was: the second step takes it at once, at 2 ms.
  EXPECT_EQ(loop.trace.str(), "0 : s\n1 : s\n");
  EXPECT_EQ(loop.s.mLogicalClock->time(), QUN::Time(2000));
}

}  // namespace

// The two untimed optimised loops on small hand-built models.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model-fixtures.hpp"
#include "scheduler.hpp"

using namespace fixture;

namespace {

// An atom counting up to a bound through its port inc.
class Counter : public TestAtom {
 public:
  // The port starts out not offered; whether it is offered is first decided when initialize
  // publishes.
  Counter(const char* name, Compound* holder, int bound)
      : TestAtom(name, holder), bound(bound), inc(port("inc", false)) {}
  // Replaces the counting version of the base class, so initialized stays 0 for a Counter.
  void initialize() override { publish(); }
  void execute(Port* p) override {
    // The base records the port first. The value must then rise before publish, which decides the
    // next offer from it.
    TestAtom::execute(p);
    ++value;
    publish();
  }
  void publish() {
    // Cleared first so that an offer made for the previous value cannot linger. With bound 2 the
    // condition passed is 1 at values 0 and 1, and 0 at value 2.
    inc->mSynced = false;
    sync(1, inc, value < bound ? 1 : 0);
  }
  int bound;
  int value = 0;
  Port* inc;
};

struct LoopTest : ::testing::Test {
  // top is declared before sched, so the root exists when the scheduler takes its pointer and
  // outlives it on destruction.
  LoopTest() : top(new TestCompound("top", nullptr)), sched(top.get(), 0, false, 0, 0, 0) {
    sched.simout = &trace;
  }
  // Atom and connector share the name, which is why a trace line reads top/a/a:inc: the
  // connector's path, then the atom and its port. The atom is kept in counters in order of
  // creation.
  TestConnector* counter(const char* name, int bound) {
    Counter* a = new Counter(name, top.get(), bound);
    counters.push_back(a);
    return new TestConnector(name, top.get(), false, a->inc);
  }
  void limit(int n) {
    // Both fields are needed: the flag turns step counting on, the number says where to stop.
    sched.mSimLimit = true;
    sched.mMaxSimLimit = n;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(trace.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string runOpt2() {
    // This loop announces its ending on standard output, while the other loop writes it to the
    // trace, so the text is captured and returned for checking.
    testing::internal::CaptureStdout();
    sched.runOptimizedExec2();
    return testing::internal::GetCapturedStdout();
  }

  std::unique_ptr<TestCompound> top;
  Scheduler sched;
  std::ostringstream trace;
  std::vector<Counter*> counters;
};

using Lines = std::vector<std::string>;

TEST_F(LoopTest, Opt1PassesRunTheWholeLegalList) {
  counter("a", 2);
  counter("b", 1);
  sched.runOptimizedExecution();
  // The connector added last comes first. Pass one runs b and a, pass two only a, since b has
  // reached its bound of 1, and pass three finds nothing.
  EXPECT_EQ(lines(), (Lines{"scheduler : top/b/b:inc", "scheduler : top/a/a:inc",
                            "scheduler : top/a/a:inc", "scheduler : deadlock"}));
  EXPECT_EQ(sched.mSimStep, 0);  // counted only under a limit
}

TEST_F(LoopTest, Opt1NothingLegal) {
  counter("a", 0);
  sched.runOptimizedExecution();
  EXPECT_EQ(lines(), Lines{"scheduler : deadlock"});
}

TEST_F(LoopTest, Opt1StopsAtADominatedConnector) {
  counter("a", 5);
  TestConnector* b = counter("b", 5);
  counter("c", 5);
  b->setDominated(true);
  sched.runOptimizedExecution();
  // c runs, then b stops the pass; the next pass does the same until c is done.
  Lines expected;
  for (int i = 0; i < 5; ++i) expected.push_back("scheduler : top/c/c:inc");
  // Once c is at its bound, b heads the list and stops the pass before anything runs. The loop
  // then ends as a deadlock although a and b still offer inc.
  expected.push_back("scheduler : deadlock");
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(counters[0]->value, 0);
}

TEST_F(LoopTest, Opt1LimitStopsInTheMiddleOfAPass) {
  for (const char* n : {"a", "b", "c", "d", "e"}) counter(n, 9);
  limit(3);
  sched.runOptimizedExecution();
  // The legal list is e, d, c, b, a; the third step ends the run with b and a still waiting in the
  // same pass.
  EXPECT_EQ(lines(), (Lines{"scheduler : top/e/e:inc", "scheduler : top/d/d:inc",
                            "scheduler : top/c/c:inc"}));
  EXPECT_EQ(sched.mSimStep, 3);
}

TEST_F(LoopTest, Opt1QuietKeepsOnlyTheEnding) {
  counter("a", 3);
  sched.mQuiet = true;
  limit(0);  // never reached
  sched.runOptimizedExecution();
  EXPECT_EQ(lines(), Lines{"scheduler : deadlock"});
  EXPECT_EQ(counters[0]->value, 3);
  // Quiet drops the execution lines but not the counting, which limit(0) switched on.
  EXPECT_EQ(sched.mSimStep, 3);
}

TEST_F(LoopTest, Opt1ReportsAPortUsedTwiceInOnePass) {
  Counter* a = new Counter("a", top.get(), 1);
  new TestConnector("x", top.get(), false, a->inc);
  new TestConnector("y", top.get(), false, a->inc);
  testing::internal::CaptureStderr();
  sched.runOptimizedExecution();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: the port a.inc seems to appars several time in a connector\n");
  // Both connectors were found legal before either ran, so x still executes after y has taken a to
  // its bound of 1.
  EXPECT_EQ(lines(), (Lines{"scheduler : top/y/a:inc", "scheduler : top/x/a:inc",
                            "scheduler : deadlock"}));
}

TEST_F(LoopTest, Opt2NothingLegalPopsEveryConnectorOnce) {
  TestConnector* a = counter("a", 0);
  TestConnector* b = counter("b", 0);
  EXPECT_EQ(runOpt2(), "Error or Deadlock!\n");
  EXPECT_EQ(lines(), Lines{});
  // Nothing executes, so no atom puts its connector back and one evaluation each empties the
  // queue.
  EXPECT_EQ(a->evaluations, 1);
  EXPECT_EQ(b->evaluations, 1);
  EXPECT_FALSE(a->isQueued() || b->isQueued());
}

TEST_F(LoopTest, Opt2RequeuesTheConnectorsOfExecutedAtoms) {
  counter("a", 2);
  counter("b", 1);
  EXPECT_EQ(runOpt2(), "Error or Deadlock!\n");
  // Equal levels: a re-queued after its execution lands behind b, and so on.
  EXPECT_EQ(lines(), (Lines{"scheduler : top/a/a:inc", "scheduler : top/b/b:inc",
                            "scheduler : top/a/a:inc"}));
  // Each atom needs this pointer to reach the queue when it notifies its connectors after
  // executing.
  for (Counter* c : counters) EXPECT_EQ(c->mScheduler, &sched);
}

TEST_F(LoopTest, Opt2FollowsStaticLevels) {
  TestConnector* a = counter("a", 1);
  TestConnector* b = counter("b", 1);
  TestConnector* c = counter("c", 1);
  // The arguments are low, then high: a lies below c, and the next rule puts c below b. The chain
  // gives levels 0, 1 and 2, and it overrides the order of creation a, b, c.
  new TestPriority(top.get(), Interaction::Create(a, BitVector::SINGLE),
                   Interaction::Create(c, BitVector::SINGLE));
  new TestPriority(top.get(), Interaction::Create(c, BitVector::SINGLE),
                   Interaction::Create(b, BitVector::SINGLE));
  EXPECT_EQ(runOpt2(), "Error or Deadlock!\n");
  EXPECT_EQ(lines(), (Lines{"scheduler : top/b/b:inc", "scheduler : top/c/c:inc",
                            "scheduler : top/a/a:inc"}));
  EXPECT_EQ(a->getPriority(), 0);
  EXPECT_EQ(c->getPriority(), 1);
  EXPECT_EQ(b->getPriority(), 2);
}

TEST_F(LoopTest, Opt2LimitAndQuiet) {
  counter("a", 9);
  limit(3);
  // The text is empty because the limit ended the run, not a lack of legal connectors.
  EXPECT_EQ(runOpt2(), "");
  EXPECT_EQ(lines().size(), 3u);
  EXPECT_EQ(counters[0]->value, 3);

  sched.mQuiet = true;
  sched.mMaxSimLimit = 5;  // counting goes on from 3
  // Empties the trace so that the check below sees only the second, quiet run.
  trace.str("");
  EXPECT_EQ(runOpt2(), "");
  EXPECT_EQ(lines(), Lines{});
  // Three steps from the first run and two from the second, as the step count was not reset.
  EXPECT_EQ(counters[0]->value, 5);
}

TEST_F(LoopTest, Opt2RunsSubconnectorsOnTheirOwn) {
  TestCompound* s = new TestCompound("S", top.get());
  Counter* a = new Counter("a", s, 1);
  // low is a subconnector, and its exported port x is what up connects to, so up reaches a only
  // through low.
  TestConnector* low = new TestConnector("low", s, true, a->inc);
  Port* x = low->exportPort("x");
  new TestConnector("up", top.get(), false, x);
  EXPECT_EQ(runOpt2(), "Error or Deadlock!\n");
  // up is queued first and executes a through low; low, popped later, is then not legal.
  EXPECT_EQ(lines(), Lines{"scheduler : top/up/S:low"});
  EXPECT_EQ(a->value, 1);
}

}  // namespace

namespace {

TEST(PrioHeapFilling, QueuesEveryConnectorAndPointsAtomsAtTheSettings) {
  TestCompound top("top", nullptr);
  TestCompound* s = new TestCompound("S", &top);
  TestAtom* a = new TestAtom("A", &top);
  TestAtom* b = new TestAtom("B", s);
  TestConnector* c1 = new TestConnector("c1", &top, false, a->port("p"));
  TestConnector* c2 = new TestConnector("c2", s, true, b->port("q"));
  TestConnector* c3 = new TestConnector("c3", &top, false, a->port("r"));
  Scheduler sched(&top, 0, false, 0, 0, 0);
  // The filling descends into S as well, which is how c2 and atom b are reached from the root.
  top.initPrioHeap(&sched);
  EXPECT_EQ(sched.mPrioHeap.getCount(), 3);
  EXPECT_TRUE(c1->isQueued() && c2->isQueued() && c3->isQueued());
  EXPECT_EQ(a->mScheduler, &sched);
  EXPECT_EQ(b->mScheduler, &sched);
  // Equal levels: the first put comes out first.
  EXPECT_EQ(sched.mPrioHeap.get(), c1);

  // A notification queues only what is not queued yet.
  c1->setQueued(false);
  // get left two entries, and c1 was then unmarked by hand. Atom a has ports in c1 and c3; c3 is
  // still marked as queued, so only c1 goes back and the count returns to 3.
  a->notifyDependentConn();
  EXPECT_EQ(sched.mPrioHeap.getCount(), 3);
  EXPECT_TRUE(c1->isQueued());
  // The same notification through one port: c1 is queued again by now, so the count stays at 3.
  a->mPorts[0]->notifyDependentPorts();
  EXPECT_EQ(sched.mPrioHeap.getCount(), 3);
}

TEST(PrioHeapFilling, NotificationWithoutSettingsIsHarmless) {
  TestCompound top("top", nullptr);
  TestAtom* a = new TestAtom("A", &top);
  TestConnector* c = new TestConnector("c", &top, false, a->port("p"));
  // No scheduler was attached through initPrioHeap, so there is no queue to enter and c must stay
  // unmarked.
  a->notifyDependentConn();
  EXPECT_FALSE(c->isQueued());
}

}  // namespace

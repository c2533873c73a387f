// Timed exploration on a grid: when time may pass one step (the delay rule of eager, delayable
// and lazy windows, on and off the grid), timed priorities, several clocks, the endings, and the
// stop when a clock's bound grows after its values were merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "internal/timed-explore.hpp"
#include "port.hpp"
#include "priority.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

const QUN::Time MS = 1000;

// An atom with one integer of state and clocks; each port is offered at some values, has an
// effect, resets some clocks, and has an optional window on one clock. A window made late is
// built the first time the atom publishes it, and joins the atom's constraints only then.
class TimedCell : public Atom {
 public:
  struct Spec {
    std::function<bool(int)> offered;
    std::function<int(int)> next;
    int clock = -1;  // of the window, -1 for none
    QUN::Time low, high;
    Urgency urgency = LAZY;
    std::vector<int> resets;
    bool late = false;
    // When set, the effect instead of `next`: it may read and move the atom's first clock.
    std::function<int(int, Clock&)> act;
  };

  TimedCell(const char* name, Compound* holder, int clocks) : Atom(name, holder), mCount(clocks) {
    holder->mComponents.add(this);
  }

  Port* port(const char* name, Spec spec) {
    Port* p = new Port(name, this);
    addPort(p);
    specs.push_back(std::move(spec));
    windows.push_back(nullptr);
    return p;
  }

  void initialize() override {
    if (mClocks.count() == 0)
      for (int i = 0; i < mCount; ++i) {
        const std::string n = std::string(1, static_cast<char>('x' + i));
        mClocks.add(new Clock(n.c_str(), static_cast<LogicalClock*>(mClock)));
      }
    for (size_t k = 0; k < specs.size(); ++k)
      if (specs[k].clock >= 0 && !specs[k].late && windows[k] == nullptr) make(k);
    value = 0;
    publish();
  }
  void execute(Port* p) override {
    for (int i = 0; i < mPorts.count(); ++i)
      if (mPorts[i] == p) {
        const Spec& s = specs[static_cast<size_t>(i)];
        for (int c : s.resets) mClocks[c]->reset();
        value = s.act ? s.act(value, *mClocks[0]) : s.next(value);
      }
    publish();
  }
  Node* getState() override {
    const std::string st = std::string(name()) + "=" + std::to_string(value);
    return new Leaf(new Atomleaf(st.c_str()));
  }
  void setState(Node* state) override {
    const char* text = static_cast<Leaf*>(state)->getAleaf()->getVal();
    value = std::atoi(std::strchr(text, '=') + 1);
    publish();
  }

  int value = 0;

 private:
  void make(size_t k) {
    const Spec& s = specs[k];
    windows[k] = new Constraint(mClocks[s.clock], s.low, s.high, s.urgency);
    mConstraints.add(windows[k]);
  }
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) {
      Port* p = mPorts[i];
      p->mSynced = false;
      const size_t k = static_cast<size_t>(i);
      if (!specs[k].offered(value)) continue;
      if (specs[k].clock >= 0 && windows[k] == nullptr) make(k);
      rt_sync(1, p, 1, windows[k]);
    }
  }
  int mCount;
  std::vector<Spec> specs;
  std::vector<Constraint*> windows;
};

TimedCell::Spec at(int from, int to, int clock, QUN::Time low, QUN::Time high, Urgency u) {
  TimedCell::Spec s;
  s.offered = [from](int v) { return v == from; };
  s.next = [to](int) { return to; };
  s.clock = clock;
  s.low = low;
  s.high = high;
  s.urgency = u;
  return s;
}

std::string contents(FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  std::fclose(f);
  return s;
}

// One timed exploration's files, transitions named by state texts.
struct Timed {
  std::set<std::string> transitions;  // "source -label-> target"
  std::set<std::string> deadlocks, urgencies;
  std::string console, errors;
  int ending = 0;
};

Timed explore(Compound& top, long long step, int traverse) {
  Scheduler s(&top, 0, false, Scheduler::RUN_EXPLORE, traverse, 0);
  s.disable_output = false;
  s.aut_file = std::tmpfile();
  s.state_file = std::tmpfile();
  s.pruned_paths = std::tmpfile();
  s.deadlock_states = std::tmpfile();
  s.mTimeStep = step;
  global_prune = global_error = false;
  faulty_leaf = nullptr;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  explore::runTimedExploration(s);
  std::fflush(stdout);
  Timed t;
  t.errors = ::testing::internal::GetCapturedStderr();
  t.console = ::testing::internal::GetCapturedStdout();
  t.ending = s.mEnding;
  std::map<std::string, std::string> text;
  std::istringstream states(contents(s.state_file));
  for (std::string line; std::getline(states, line);) {
    const size_t c = line.find(" : ");
    text[line.substr(0, c)] = line.substr(c + 3);
  }
  std::istringstream aut(contents(s.aut_file));
  for (std::string line; std::getline(aut, line);) {
    if (line.empty() || line[0] != '(') continue;
    const size_t first = line.find(", "), last = line.rfind(", ");
    t.transitions.insert(text[line.substr(1, first - 1)] + " -" +
                         line.substr(first + 2, last - first - 2) + "-> " +
                         text[line.substr(last + 2, line.size() - last - 3)]);
  }
  std::istringstream dl(contents(s.deadlock_states));
  for (std::string line; std::getline(dl, line);) {
    const std::string n = line.substr(0, line.find_first_not_of("0123456789"));
    (line.find("urgency violated") != std::string::npos ? t.urgencies : t.deadlocks)
        .insert(text[n]);
  }
  s.aut_file = s.state_file = s.pruned_paths = s.deadlock_states = nullptr;
  global_prune = global_error = false;
  faulty_leaf = nullptr;
  return t;
}

// One atom A with clock x and one port p from 0 to 1, with the given window.
struct Window {
  const char* name;
  QUN::Time low, high;
  Urgency urgency;
  long long step;
  std::vector<int> firesAt;   // the clock values (in steps) from which p is taken
  int lastDelayFrom;          // the largest value from which time passes in state 0; -1: none
  bool passesForEver;         // time passes in state 0 up to the merged value
  std::string ending;         // the state 0 ending: "", "deadlock" or "urgency", and at what
};

class DelayRule : public ::testing::TestWithParam<Window> {};

TEST_P(DelayRule, FiresAndDelaysExactlyWhereTheEngineCould) {
  const Window& w = GetParam();
  for (int traverse : {0, 1}) {
    SCOPED_TRACE(traverse == 0 ? "depth-first" : "breadth-first");
    std::unique_ptr<Compound> top(new Compound("top", nullptr));
    TimedCell* a = new TimedCell("A", top.get(), 1);
    Port* p = a->port("p", at(0, 1, 0, w.low, w.high, w.urgency));
    top->mConnectors.add(new Connector("c", top.get(), false, 1, p));
    const Timed t = explore(*top, w.step, traverse);
    EXPECT_EQ(t.ending, 0) << t.errors;
    std::vector<int> fires;
    int lastDelay = -1;
    bool merged = false;
    const std::string delay = "-" + explore::delayLabel(w.step) + "->";
    for (const std::string& tr : t.transitions) {
      if (tr.compare(0, 4, "A=0 ") != 0) continue;
      const size_t eq = tr.find("A.x=");
      const bool above = tr[eq + 4] == '>';
      const int v = std::atoi(tr.c_str() + eq + 4 + (above ? 1 : 0));
      if (tr.find("top/c/A:p") != std::string::npos && !above) fires.push_back(v);
      if (tr.find(delay) != std::string::npos) {
        if (above) merged = true;
        else lastDelay = std::max(lastDelay, v);
      }
    }
    std::sort(fires.begin(), fires.end());
    EXPECT_EQ(fires, w.firesAt);
    EXPECT_EQ(lastDelay, w.lastDelayFrom);
    EXPECT_EQ(merged, w.passesForEver);
    std::string ending;
    for (const std::string& s : t.urgencies)
      if (s.compare(0, 3, "A=0") == 0) ending = "urgency " + s.substr(s.find("A.x=") + 4);
    for (const std::string& s : t.deadlocks)
      if (s.compare(0, 3, "A=0") == 0) ending = "deadlock " + s.substr(s.find("A.x=") + 4);
    EXPECT_EQ(ending, w.ending);
    // The state after p, when p runs at all, can do nothing, ever.
    bool doneDeadlocks = false;
    for (const std::string& s : t.deadlocks) doneDeadlocks |= s.compare(0, 3, "A=1") == 0;
    EXPECT_EQ(doneDeadlocks, !w.firesAt.empty());
  }
}

const QUN::Time US(1);

INSTANTIATE_TEST_SUITE_P(
    Windows, DelayRule,
    ::testing::Values(
        // Lazy: taken anywhere in the window; time passes beyond it, where nothing can ever
        // happen: the engine's deadlock.
        Window{"LazyOnGrid", 2 * MS, 4 * MS, LAZY, 1000, {2, 3, 4}, 4, false, "deadlock 5"},
        // Delayable: the upper bound is a deadline; at 4 time cannot pass.
        Window{"DelayableOnGrid", 2 * MS, 4 * MS, DELAYABLE, 1000, {2, 3, 4}, 3, false, ""},
        // Eager: taken as soon as the window opens.
        Window{"EagerOnGrid", 2 * MS, 4 * MS, EAGER, 1000, {2}, 1, false, ""},
        // Unbounded lazy: waits for ever, the clock merges one step past its bound.
        Window{"LazyUnbounded", 2 * MS, QUN::Time::MAX, LAZY, 1000, {2, 3}, 3, true, ""},
        // Off the grid: a delayable window [2.5, 4.5] is taken at 3 and 4, and at 4 the deadline
        // comes before the next grid date.
        Window{"DelayableOffGrid", 2500 * US, 4500 * US, DELAYABLE, 1000, {3, 4}, 3, false, ""},
        // An eager window opening between two grid dates: at 2 nothing runs and time cannot
        // pass the opening: the urgency is missed.
        Window{"EagerOffGrid", 2500 * US, 4 * MS, EAGER, 1000, {}, 1, false, "urgency 2"},
        // A delayable window wholly between two grid dates: missed too.
        Window{"DelayableBetweenDates", 2200 * US, 2800 * US, DELAYABLE, 1000, {}, 1, false,
               "urgency 2"},
        // A lazy one is simply passed over: from 3 nothing can ever happen.
        Window{"LazyBetweenDates", 2200 * US, 2800 * US, LAZY, 1000, {}, 2, false, "deadlock 3"},
        // A coarser grid: [1, 3] delayable with a 2 ms step is taken at 2 ms only.
        Window{"CoarseGrid", 1 * MS, 3 * MS, DELAYABLE, 2000, {1}, 0, false, ""}),
    [](const ::testing::TestParamInfo<Window>& info) { return std::string(info.param.name); });

// Fixes: a priority low < high with a delay keeps low from running while high is possible or
// becomes possible within the delay; high becomes possible at x = 3.
TEST(TimedPriority, LowRunsOnlyWhileHighIsNotPossibleWithinTheDelay) {
  for (QUN::Time delay : {QUN::Time(0), QUN::Time(1 * MS)}) {
    std::unique_ptr<Compound> top(new Compound("top", nullptr));
    TimedCell* a = new TimedCell("A", top.get(), 1);
    Port* lo = a->port("lo", at(0, 1, 0, 0, QUN::Time::MAX, LAZY));
    Port* hi = a->port("hi", at(0, 2, 0, 3 * MS, 5 * MS, LAZY));
    Connector* cl = new Connector("lo", top.get(), false, 1, lo);
    Connector* ch = new Connector("hi", top.get(), false, 1, hi);
    top->mConnectors.add(cl);
    top->mConnectors.add(ch);
    top->mPriorities.add(new Priority(top.get(), Interaction::Create(cl, 1, lo),
                                      Interaction::Create(ch, 1, hi), delay));
    const Timed t = explore(*top, 1000, 1);
    std::set<std::string> low, high;
    for (const std::string& tr : t.transitions) {
      const std::string x = tr.substr(tr.find("A.x=") + 4, tr.find(' ', tr.find("A.x=")) -
                                                               tr.find("A.x=") - 4);
      if (tr.find("top/lo/A:lo") != std::string::npos) low.insert(x);
      if (tr.find("top/hi/A:hi") != std::string::npos) high.insert(x);
    }
    const std::set<std::string> lowExpected =
        delay == QUN::Time(0) ? std::set<std::string>{"0", "1", "2", "6", ">7"}
                              : std::set<std::string>{"0", "1", "6", ">7"};
    EXPECT_EQ(low, lowExpected) << "delay " << delay.value();
    EXPECT_EQ(high, (std::set<std::string>{"3", "4", "5"}));
  }
}

// Two clocks with their own bounds: each merges past its own.
TEST(TimedClocks, EachClockMergesPastItsOwnBound) {
  std::unique_ptr<Compound> top(new Compound("top", nullptr));
  TimedCell* a = new TimedCell("A", top.get(), 2);
  Port* p = a->port("p", at(0, 1, 0, 1 * MS, QUN::Time::MAX, LAZY));
  Port* q = a->port("q", at(0, 1, 1, 4 * MS, QUN::Time::MAX, LAZY));
  top->mConnectors.add(new Connector("p", top.get(), false, 1, p));
  top->mConnectors.add(new Connector("q", top.get(), false, 1, q));
  const Timed t = explore(*top, 1000, 0);
  std::set<std::string> sources;
  for (const std::string& tr : t.transitions)
    if (tr.find("-delay/1ms->") != std::string::npos) sources.insert(tr.substr(0, tr.find(" -")));
  EXPECT_EQ(sources, (std::set<std::string>{
                         "A=0 @ A.x=0 A.y=0", "A=0 @ A.x=1 A.y=1", "A=0 @ A.x=2 A.y=2",
                         "A=0 @ A.x=>3 A.y=3", "A=0 @ A.x=>3 A.y=4", "A=0 @ A.x=>3 A.y=5",
                         "A=0 @ A.x=>3 A.y=>6"}));
}

// A window built late, in a state reached only after the clock was merged past its old bound,
// raises the bound: exploring on would be unsound, so the exploration stops naming the clock.
TEST(TimedBounds, ABoundThatGrowsAfterAMergeStopsTheExplorationNamingTheClock) {
  for (int traverse : {0, 1}) {
    std::unique_ptr<Compound> top(new Compound("top", nullptr));
    TimedCell* a = new TimedCell("A", top.get(), 1);
    Port* go = a->port("go", at(0, 1, 0, 3 * MS, QUN::Time::MAX, LAZY));
    Port* on = a->port("on", at(1, 2, -1, 0, 0, LAZY));
    Port* on2 = a->port("on2", at(2, 3, -1, 0, 0, LAZY));
    TimedCell::Spec lateSpec = at(3, 4, 0, 9 * MS, QUN::Time::MAX, LAZY);
    lateSpec.late = true;
    Port* late = a->port("late", lateSpec);
    for (Port* p : {go, on, on2, late})
      top->mConnectors.add(new Connector(p->name(), top.get(), false, 1, p));
    const Timed t = explore(*top, 1000, traverse);
    EXPECT_EQ(t.ending, Scheduler::ENDED_BOUND_GREW);
    EXPECT_NE(t.errors.find("clock 'A.x'"), std::string::npos) << t.errors;
    EXPECT_NE(t.errors.find("grew to 9000us"), std::string::npos) << t.errors;
  }
}

// One candidate moves the clock within a grid step (its field stays), the next one reads it:
// each candidate must run from the state's clocks, not from what the one before left.
TEST(TimedClocks, ACandidateRunsFromTheStateNotFromTheClockTheOneBeforeMoved) {
  for (int order = 0; order < 4; ++order) {
    const int traverse = order % 2;
    const bool nudgeFirst = order < 2;
    SCOPED_TRACE(std::string(traverse == 0 ? "depth-first" : "breadth-first") +
                 (nudgeFirst ? ", nudge first" : ", look first"));
    std::unique_ptr<Compound> top(new Compound("top", nullptr));
    TimedCell* a = new TimedCell("A", top.get(), 1);
    TimedCell::Spec nudge = at(0, 1, 0, 0, 0, LAZY);
    nudge.act = [](int, Clock& x) {
      x.setTime(x.time() + QUN::Time(400));
      return 1;
    };
    TimedCell::Spec look = at(0, 0, 0, 0, 0, LAZY);
    look.act = [](int, Clock& x) { return x.time() == QUN::Time(0) ? 2 : 3; };
    Port* n = nudgeFirst ? a->port("nudge", nudge) : nullptr;
    Port* l = a->port("look", look);
    if (!nudgeFirst) n = a->port("nudge", nudge);
    Connector* cn = new Connector("nudge", top.get(), false, 1, n);
    Connector* cl = new Connector("look", top.get(), false, 1, l);
    top->mConnectors.add(nudgeFirst ? cn : cl);
    top->mConnectors.add(nudgeFirst ? cl : cn);
    const Timed t = explore(*top, 1000, traverse);
    EXPECT_EQ(t.ending, 0) << t.errors;
    EXPECT_EQ(t.transitions, (std::set<std::string>{
                                 "A=0 @ A.x=0 -delay/1ms-> A=0 @ A.x=1",
                                 "A=0 @ A.x=0 -top/look/A:look-> A=2 @ A.x=0",
                                 "A=0 @ A.x=0 -top/nudge/A:nudge-> A=1 @ A.x=0"}));
  }
}

// Fixes: without a clock or constraint the option says so once and explores untimed.
TEST(TimedFallback, AModelWithoutTimeIsExploredUntimedAfterOneNotice) {
  std::unique_ptr<Compound> top(new Compound("top", nullptr));
  TimedCell* a = new TimedCell("A", top.get(), 0);
  TimedCell::Spec s = at(0, 1, -1, 0, 0, LAZY);
  Port* p = a->port("p", s);
  top->mConnectors.add(new Connector("p", top.get(), false, 1, p));
  const Timed t = explore(*top, 1000, 1);
  EXPECT_EQ(t.errors,
            "qun: the model has neither clock nor timing constraint: --time-step is ignored and "
            "the exploration is untimed\n");
  EXPECT_EQ(t.transitions, (std::set<std::string>{"A=0 -top/p/A:p-> A=1"}));
}

TEST(TimeStep, ReadsWholePositiveDurations) {
  EXPECT_EQ(explore::parseTimeStep("1ms"), 1000);
  EXPECT_EQ(explore::parseTimeStep("250us"), 250);
  EXPECT_EQ(explore::parseTimeStep("12ms"), 12000);
  for (const char* bad : {"", "0ms", "0us", "-1ms", "1", "ms", "1s", "1.5ms", "1ms ", " 1ms",
                          "2147483647us", "3000000ms", "1Ms"})
    EXPECT_EQ(explore::parseTimeStep(bad), 0) << bad;
  EXPECT_EQ(explore::stepText(1000), "1ms");
  EXPECT_EQ(explore::stepText(1500), "1500us");
  EXPECT_EQ(explore::delayLabel(2000), "delay/2ms");
}

}  // namespace

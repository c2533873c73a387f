// Exploration against the model's own semantics: the transitions it explores are those the
// timed engine could take (priorities), each labelled by the interaction that really executed
// (timing windows), and data moves downward as in the timed engine.
#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "clock.hpp"
#include "engine.hpp"
#include "explore-fixtures.hpp"
#include "explore-semantics-fixtures.hpp"
#include "scheduler.hpp"

using namespace semantics_fixtures;

namespace {

using Factory = std::function<Compound*()>;

Lts explored(const Factory& make, int traverse, std::string* errors = nullptr) {
  std::unique_ptr<Compound> top(make());
  ::testing::internal::CaptureStderr();
  explore_fixtures::Outcome o = explore_fixtures::explore(*top, traverse);
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (errors != nullptr) *errors = err;
  return readLts(o.state, o.aut, o.deadlock);
}

// ---------------------------------------------------------------------------------------------
// A buffer of capacity 3 between a producer and a consumer: put (P.put|B.in) while the buffer
// is not full, get (B.out|C.get) and drop (B.drop alone) while it is not empty. The buffer's
// count is the whole state. The priorities vary.

enum class Rules {
  None,
  PutBelowGet,         // put < get
  PutBelowGetWhenTwo,  // put < get while the buffer holds 2 or more
  ChainLowFirst,       // drop < get, get < put
  ChainHighFirst,      // get < put, drop < get
  GetBelowAll,         // get < _ (no high pattern)
  SubBelowAllAndDrop,  // store holds get and drop; top: put < _, drop < put
  SubGivesWayToTop,    // store holds get and drop; store: drop < _; top: get < put
  Cycle,               // put < get, get < put, drop < put
};

Compound* buffer(Rules rules) {
  const bool nested = rules == Rules::SubBelowAllAndDrop || rules == Rules::SubGivesWayToTop;
  Compound* top = new Compound("top", nullptr);
  Compound* store = top;
  if (nested) {
    store = new Compound("store", top);
    top->mComponents.add(store);
  }
  Cell* p = new Cell("P", top);
  Cell* b = new Cell("B", store);
  Cell* c = new Cell("C", store);
  Port* put = p->port("put", always(), nothing());
  Port* in = b->port("in", [](const Cell& x) { return x.value < 3; }, [](Cell& x) { ++x.value; });
  Port* out = b->port("out", [](const Cell& x) { return x.value > 0; }, [](Cell& x) { --x.value; });
  Port* drop =
      b->port("drop", [](const Cell& x) { return x.value > 0; }, [](Cell& x) { --x.value; });
  Port* get = c->port("get", always(), nothing());
  Link* getL = new Link("get", store, out, get);
  Link* dropL = new Link("drop", store, drop);
  Link* putL = new Link("put", top, put, in);
  auto pattern = [](Link* l) { return Interaction::Create(l, 1, l->ports()[0]); };
  switch (rules) {
    case Rules::None:
      break;
    case Rules::PutBelowGet:
      new Rule(top, pattern(putL), pattern(getL));
      break;
    case Rules::PutBelowGetWhenTwo:
      new Rule(top, pattern(putL), pattern(getL), [b] { return b->value >= 2; });
      break;
    case Rules::ChainLowFirst:
      new Rule(top, pattern(dropL), pattern(getL));
      new Rule(top, pattern(getL), pattern(putL));
      break;
    case Rules::ChainHighFirst:
      new Rule(top, pattern(getL), pattern(putL));
      new Rule(top, pattern(dropL), pattern(getL));
      break;
    case Rules::GetBelowAll:
      new Rule(top, pattern(getL), nullptr);
      break;
    case Rules::SubBelowAllAndDrop:
      new Rule(top, pattern(putL), nullptr);
      new Rule(top, pattern(dropL), pattern(putL));
      break;
    case Rules::SubGivesWayToTop:
      new Rule(store, pattern(dropL), nullptr);
      new Rule(top, pattern(getL), pattern(putL));
      break;
    case Rules::Cycle:
      new Rule(top, pattern(putL), pattern(getL));
      new Rule(top, pattern(getL), pattern(putL));
      new Rule(top, pattern(dropL), pattern(putL));
      break;
  }
  return top;
}

struct BufferCase {
  const char* name;
  Rules rules;
  size_t states;
  size_t transitions;
  size_t deadlocks;
};

// Counted by hand from the counts n = 0..3 (put needs n < 3, get and drop n > 0; an untimed
// high interaction dominates the low one wholly, even when it is itself dominated):
const BufferCase kBufferCases[] = {
    // every move: put from 0..2, get and drop from 1..3
    {"none", Rules::None, 4, 9, 0},
    // 0 -put-> 1, then only get and drop back to 0
    {"plain", Rules::PutBelowGet, 2, 3, 0},
    // 0: put; 1: put, get, drop; 2: get, drop (put dominated); 3 never reached
    {"guarded", Rules::PutBelowGetWhenTwo, 3, 6, 0},
    // 1, 2: put only (get under put, drop under get); 3: get only
    {"chain_low_first", Rules::ChainLowFirst, 4, 4, 0},
    {"chain_high_first", Rules::ChainHighFirst, 4, 4, 0},
    // get gives way to put and drop: put from 0..2, drop from 1..3
    {"no_high", Rules::GetBelowAll, 4, 6, 0},
    // put gives way to the store's get and drop, drop to put: 0 -put-> 1 -get-> 0
    {"sub_below_all", Rules::SubBelowAllAndDrop, 2, 2, 0},
    // the store's drop gives way to get only (top's put is not yet listed when the store
    // applies it), get to put: 1, 2: put; 3: get
    {"sub_gives_way", Rules::SubGivesWayToTop, 4, 4, 0},
    // 0 -put-> 1, where every interaction is dominated: a deadlock, as in the timed engine
    {"cycle", Rules::Cycle, 2, 1, 1},
};

void PrintTo(const BufferCase& k, std::ostream* os) { *os << k.name; }

class BufferPriorities : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BufferPriorities, BothTraversalsExploreOnlyWhatPrioritiesAllow) {
  const BufferCase& k = GetParam();
  const Factory make = [&k] { return buffer(k.rules); };
  const Lts dfs = explored(make, 0);
  const Lts bfs = explored(make, 1);
  EXPECT_EQ(bfs.states.size(), k.states);
  EXPECT_EQ(bfs.transitions.size(), k.transitions);
  EXPECT_EQ(bfs.deadlocks.size(), k.deadlocks);
  EXPECT_EQ(dfs.states, bfs.states);
  EXPECT_EQ(dfs.transitions, bfs.transitions);
  EXPECT_EQ(dfs.deadlocks, bfs.deadlocks);
}

// The timed engine's interactive mode from `state` (the initial state when null): answers
// `input` and returns what it printed; `after`, when given, receives the state it ended in.
std::string interactive(const Factory& make, Node* state, const std::string& input,
                        std::unique_ptr<Node>* after) {
  std::unique_ptr<Compound> top(make());
  SimuClock simu("simu");
  LogicalClock logical("logical", simu);
  StandardSemantics semantics;
  EmptyScheduler none;
  std::ostringstream trace;
  InteractiveExecuter engine(*top, logical, semantics, none, false, 0, trace, QUN::Time(40000));
  engine.initialize();
  if (state != nullptr) top->setState(state);
  std::istringstream in(input);
  std::ostringstream out;
  std::streambuf* oldIn = std::cin.rdbuf(in.rdbuf());
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  engine.run();
  std::cin.rdbuf(oldIn);
  std::cout.rdbuf(oldOut);
  std::cin.clear();
  if (after != nullptr) after->reset(top->getState());
  global_prune = global_error = false;
  faulty_leaf = nullptr;
  return out.str();
}

// The labels of the numbered list the interactive mode printed.
std::vector<std::string> listed(const std::string& console) {
  std::vector<std::string> labels;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '[') continue;
    const size_t start = line.find("]    ");
    if (start == std::string::npos) continue;
    const std::string rest = line.substr(start + 5);
    labels.push_back(rest.substr(0, rest.find(' ')));
  }
  return labels;
}

// The transition system that the interactive mode offers, found by asking it in every state
// it reaches: what it lists, and where each listed choice leads. The model must be untimed:
// the engine asks for a date first (0), then for a number.
Lts offeredInteractively(const Factory& make) {
  Lts lts;
  std::deque<std::unique_ptr<Node>> queue;
  {
    std::unique_ptr<Compound> top(make());
    top->initialize(static_cast<LogicalClock*>(nullptr));
    queue.emplace_back(top->getState());
  }
  lts.states.insert(queue.front()->text());
  while (!queue.empty()) {
    std::unique_ptr<Node> state = std::move(queue.front());
    queue.pop_front();
    const std::string from = state->text();
    const std::vector<std::string> labels =
        listed(interactive(make, state.get(), "0\n0\n", nullptr));
    if (labels.empty()) lts.deadlocks.insert(from);
    for (size_t i = 0; i < labels.size(); ++i) {
      std::unique_ptr<Node> next;
      interactive(make, state.get(), "0\n" + std::to_string(i + 1) + "\n", &next);
      const std::string to = next->text();
      lts.transitions.insert(std::make_tuple(from, labels[i], to));
      if (lts.states.insert(to).second) queue.push_back(std::move(next));
    }
  }
  return lts;
}

// In every state, the transitions explored are exactly the interactions the interactive mode
// lists there, and they lead to the same states.
TEST_P(BufferPriorities, ExploredTransitionsAreThoseTheInteractiveModeLists) {
  const BufferCase& k = GetParam();
  const Factory make = [&k] { return buffer(k.rules); };
  const Lts offered = offeredInteractively(make);
  for (int traverse : {0, 1}) {
    const Lts lts = explored(make, traverse);
    EXPECT_EQ(lts.states, offered.states) << "traversal " << traverse;
    EXPECT_EQ(lts.transitions, offered.transitions) << "traversal " << traverse;
    EXPECT_EQ(lts.deadlocks, offered.deadlocks) << "traversal " << traverse;
  }
}

// ---------------------------------------------------------------------------------------------
// A broadcast from S (one message) to R1, listening in [0, 5] ms, and R2, listening in
// [3, 10] ms, with at least one receiver; an alarm X rings once. Maximal progress leaves the
// broadcast three interactions, from the head of its list: S|R2 in (5, 10] ms, S|R1 in
// [0, 3) ms and S|R1|R2 in [3, 5] ms. The head's window excludes 0.

enum class Alarm { Quiet, Untimed, NoHighPattern, Timed };

Compound* broadcast(Alarm alarm) {
  Compound* top = new Compound("top", nullptr);
  Cell* s = new Cell("S", top, 1);
  Cell* r1 = new Cell("R1", top);
  Cell* r2 = new Cell("R2", top);
  Cell* x = new Cell("X", top);
  auto hear = [](Cell& c) { ++c.value; };
  Port* out = s->port("out", [](const Cell& c) { return c.value > 0; }, [](Cell& c) { --c.value; });
  Port* in1 = r1->port("in", always(), hear, window(0, 5 * MS));
  Port* in2 = r2->port("in", always(), hear, window(3 * MS, 10 * MS));
  Port* ring = x->port("ring", [](const Cell& c) { return c.value == 0; },
                       [](Cell& c) { c.value = 1; },
                       alarm == Alarm::Timed ? window(0, 2 * MS) : nullptr);
  Link* bc = new Link("bc", top, out, in1, in2);
  bc->accepts = [](Link* l) {
    return l->ports()[0]->complete() && (l->ports()[1]->complete() || l->ports()[2]->complete());
  };
  Link* alarmL = new Link("alarm", top, ring);
  // Every interaction with R2 gives way to the alarm.
  Interaction* withR2 = Interaction::Create(bc, 1, in2);
  if (alarm == Alarm::Untimed || alarm == Alarm::Timed)
    new Rule(top, withR2, Interaction::Create(alarmL, 1, ring));
  if (alarm == Alarm::NoHighPattern) new Rule(top, withR2, nullptr);
  return top;
}

std::string cells(int s, int r1, int r2, int x) {
  return "S=" + std::to_string(s) + "R1=" + std::to_string(r1) + "R2=" + std::to_string(r2) +
         "X=" + std::to_string(x);
}

struct BroadcastCase {
  const char* name;
  Alarm alarm;
  // The broadcast explored from the initial state and the receiver it reaches.
  const char* first;
  bool r1Hears;
};

const char* const kToR1 = "top/bc/S:out|R1:in";
const char* const kToR2 = "top/bc/S:out|R2:in";

const BroadcastCase kBroadcastCases[] = {
    // The head of the list runs, in its own window: R2 hears, not R1 (whose window holds 0).
    {"no_priority", Alarm::Quiet, kToR2, false},
    // While the alarm can ring, S|R2 and S|R1|R2 are wholly dominated: the first interaction
    // left is S|R1, and that is what runs. Once it has rung, S|R2 is back.
    {"dominated_head", Alarm::Untimed, kToR1, true},
    // Without high pattern the alarm, the only other legal connector, dominates the same.
    {"no_high_pattern", Alarm::NoHighPattern, kToR1, true},
    // A timed alarm only cuts [0, 2] ms out of the windows: S|R2 keeps (5, 10] ms.
    {"timed_dominator", Alarm::Timed, kToR2, false},
};

void PrintTo(const BroadcastCase& k, std::ostream* os) { *os << k.name; }

class BroadcastWindows : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(BroadcastWindows, TheLabelledInteractionIsTheOneThatRuns) {
  const BroadcastCase& k = GetParam();
  const Factory make = [&k] { return broadcast(k.alarm); };
  const std::string ring = "top/alarm/X:ring";
  using T = std::tuple<std::string, std::string, std::string>;
  std::multiset<T> expected;
  const int r1 = k.r1Hears ? 1 : 0;
  expected.insert(T{cells(1, 0, 0, 0), ring, cells(1, 0, 0, 1)});
  expected.insert(T{cells(1, 0, 0, 0), k.first, cells(0, r1, 1 - r1, 0)});
  // After the alarm nothing dominates: the head S|R2 runs.
  expected.insert(T{cells(1, 0, 0, 1), kToR2, cells(0, 0, 1, 1)});
  expected.insert(T{cells(0, r1, 1 - r1, 0), ring, cells(0, r1, 1 - r1, 1)});
  for (int traverse : {0, 1}) {
    std::string errors;
    const Lts lts = explored(make, traverse, &errors);
    EXPECT_EQ(lts.transitions, expected) << "traversal " << traverse;
    EXPECT_EQ(lts.states.size(), k.r1Hears ? 5u : 4u) << "traversal " << traverse;
  }
}

INSTANTIATE_TEST_SUITE_P(Explore, BroadcastWindows, ::testing::ValuesIn(kBroadcastCases),
                         [](const ::testing::TestParamInfo<BroadcastCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Regression: a window that excludes 0 made exploration record a self-loop and execute nothing,
// so the error state behind it was never found. ctl:go may run in [5, 8] ms; the lamp's text
// says ERROR once it is on.

Compound* lamp() {
  Compound* top = new Compound("top", nullptr);
  Cell* ctl = new Cell("ctl", top);
  Cell* light = new Cell("lamp", top);
  light->mark = [](const Cell& c) { return std::string(c.value > 0 ? " ERROR" : ""); };
  Port* go = ctl->port("go", [](const Cell& c) { return c.value == 0; },
                       [](Cell& c) { c.value = 1; }, window(5 * MS, 8 * MS));
  Port* on = light->port("go", always(), [](Cell& c) { c.value = 1; });
  new Link("go", top, go, on);
  return top;
}

TEST(ExploreTime, AWindowThatExcludesZeroStillRunsAndFindsTheErrorBehindIt) {
  for (int traverse : {0, 1}) {
    std::unique_ptr<Compound> top(lamp());
    ::testing::internal::CaptureStderr();
    const explore_fixtures::Outcome o = explore_fixtures::explore(*top, traverse);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(o.console.find("Exploration was interrupted because an error state was encountered!"),
              std::string::npos)
        << "traversal " << traverse << ":\n" << o.console;
    EXPECT_EQ(o.aut.find("(0, top/go/ctl:go|lamp:go, 0)"), std::string::npos) << o.aut;
    if (traverse == 0) {
      EXPECT_NE(o.aut.find("(0, top/go/ctl:go|lamp:go, 1)"), std::string::npos) << o.aut;
      EXPECT_NE(o.console.find("0, :: top/go/ctl:go|lamp:go"), std::string::npos) << o.console;
    }
    // Said once, on standard error only.
    EXPECT_EQ(errors,
              "WARNING: the model has timing constraints; exploration abstracts time (clocks "
              "stay at 0, each interaction runs at the first date from 0 that its window "
              "admits)\n");
    EXPECT_EQ(o.console.find("WARNING"), std::string::npos);
  }
}

TEST(ExploreTime, AnUntimedModelIsNotToldAboutTime) {
  for (int traverse : {0, 1}) {
    std::string errors;
    explored([] { return buffer(Rules::PutBelowGet); }, traverse, &errors);
    EXPECT_EQ(errors, "");
  }
}

// An empty window admits no date: such an interaction is not explored, and a state left with
// nothing else is a deadlock.
TEST(ExploreTime, AnInteractionWithoutAnyDateFromZeroOnIsNotExplored) {
  const Factory make = [] {
    Compound* top = new Compound("top", nullptr);
    Cell* a = new Cell("A", top);
    // Only negative dates: no clock reads them.
    Port* p = a->port("p", always(), [](Cell& c) { ++c.value; }, window(-5 * MS, -1 * MS));
    new Link("past", top, p);
    return top;
  };
  for (int traverse : {0, 1}) {
    const Lts lts = explored(make, traverse);
    EXPECT_EQ(lts.transitions.size(), 0u);
    EXPECT_EQ(lts.deadlocks, std::set<std::string>{"A=0"});
  }
}

// ---------------------------------------------------------------------------------------------
// Data transfer: xfer (P:put|C:get) carries P's value (1 to 3; bump raises it while below 3)
// to C, which keeps it (C = 10 + value) and then offers ack only if something arrived
// (C = 20 + value). Without dn() nothing arrives and ack never runs.

struct Carrier : Compound {
  Carrier() : Compound("top", nullptr) {
    Cell* p = new Cell("P", this, 1);
    Cell* c = new Cell("C", this);
    Port* bump = p->port("bump", [](const Cell& x) { return x.value < 3; },
                         [](Cell& x) { ++x.value; });
    Port* put = p->port("put", always(), nothing());
    Port* get = c->port("get", [](const Cell& x) { return x.value == 0; },
                        [this](Cell& x) { x.value = 10 + got; });
    Port* ack = c->port("ack", [](const Cell& x) { return x.value > 10 && x.value < 20; },
                        [](Cell& x) { x.value += 10; });
    // bump before xfer in the array: depth-first explores bump first, so the record of xfer
    // is taken after activations of states where P's value differs.
    new Link("bump", this, bump);
    Link* xfer = new Link("xfer", this, put, get);
    xfer->onUp = [this, p] { carried = p->value; };
    xfer->onDn = [this] { got = carried; };
    new Link("ack", this, ack);
  }
  int carried = 0;
  int got = 0;
};

int valueIn(const std::string& text, const std::string& atom) {
  const size_t at = text.find(atom + "=");
  return std::atoi(text.c_str() + at + atom.size() + 1);
}

TEST(ExploreData, WhatUpReadsInTheSourceStateIsHandedDown) {
  for (int traverse : {0, 1}) {
    const Lts lts = explored([] { return new Carrier(); }, traverse);
    // P in 1..3; C waiting (3 states), or holding or acknowledging a value l <= P's (6 each).
    EXPECT_EQ(lts.states.size(), 15u) << "traversal " << traverse;
    // bump from P < 3: 2 waiting + 3 holding + 3 acknowledged; xfer 3; ack 6.
    EXPECT_EQ(lts.transitions.size(), 17u) << "traversal " << traverse;
    EXPECT_EQ(lts.deadlocks.size(), 3u) << "traversal " << traverse;
    int carries = 0;
    for (const auto& t : lts.transitions) {
      if (std::get<1>(t) != "top/xfer/P:put|C:get") continue;
      ++carries;
      EXPECT_EQ(valueIn(std::get<2>(t), "C"), 10 + valueIn(std::get<0>(t), "P"))
          << "traversal " << traverse << ": " << std::get<0>(t) << " -> " << std::get<2>(t);
    }
    EXPECT_EQ(carries, 3);
  }
}

TEST(OptimizedData, BothLoopsHandTheDataDown) {
  for (int mode : {1, 2}) {
    Carrier top;
    Scheduler sched(&top, 0, false, 0, 0, 0);
    std::ostringstream trace;
    sched.simout = &trace;
    ::testing::internal::CaptureStdout();
    if (mode == 1)
      sched.runOptimizedExecution();
    else
      sched.runOptimizedExec2();
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.str().find("scheduler : top/ack/C:ack\n"), std::string::npos)
        << "--opt" << mode << ":\n" << trace.str();
  }
}

// The optimised loops once executed every interaction at date 0: one whose window excluded 0
// did not happen, the state stayed, and the loop offered it again for ever. They now run it at
// the first date its window admits from 0 on, and leave out one that no such date admits. The
// limit only bounds the runs of a loop that would not stop.
struct LoopRun {
  std::string trace, console, errors;
};

LoopRun runLoop(Compound& top, int loop) {
  Scheduler sched(&top, 0, false, 0, 0, 0);
  sched.mSimLimit = true;
  sched.mMaxSimLimit = 20;
  std::ostringstream trace;
  sched.simout = &trace;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  if (loop == 1)
    sched.runOptimizedExecution();
  else
    sched.runOptimizedExec2();
  LoopRun r;
  r.errors = ::testing::internal::GetCapturedStderr();
  r.console = ::testing::internal::GetCapturedStdout();
  r.trace = trace.str();
  return r;
}

const char* const kLoopNotice =
    "WARNING: the model has timing constraints; optimised execution abstracts time (clocks stay "
    "at 0, each interaction runs at the first date from 0 that its window admits)\n";

TEST(OptimizedTime, AWindowThatExcludesZeroRunsOnceAtItsFirstDate) {
  for (int loop : {1, 2}) {
    std::unique_ptr<Compound> top(lamp());
    const LoopRun r = runLoop(*top, loop);
    if (loop == 1) {
      EXPECT_EQ(r.trace, "scheduler : top/go/ctl:go|lamp:go\nscheduler : deadlock\n");
    } else {
      EXPECT_EQ(r.trace, "scheduler : top/go/ctl:go|lamp:go\n");
      EXPECT_EQ(r.console, "Error or Deadlock!\n");
    }
    EXPECT_EQ(r.errors, kLoopNotice) << "--opt" << loop;
  }
}

TEST(OptimizedTime, AnInteractionWithoutAnyDateFromZeroOnIsNotExecuted) {
  for (int loop : {1, 2}) {
    Compound top("top", nullptr);
    Cell* a = new Cell("A", &top);
    Port* p = a->port("p", always(), [](Cell& c) { ++c.value; }, window(-5 * MS, -1 * MS));
    new Link("past", &top, p);
    const LoopRun r = runLoop(top, loop);
    EXPECT_EQ(r.trace, loop == 1 ? "scheduler : deadlock\n" : "") << "--opt" << loop;
    EXPECT_EQ(r.console, loop == 2 ? "Error or Deadlock!\n" : "");
    EXPECT_EQ(a->value, 0);
    EXPECT_EQ(r.errors, kLoopNotice);
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Explore, BufferPriorities, ::testing::ValuesIn(kBufferCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                           return std::string(info.param.name);
                         });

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

}  // namespace

INSTANTIATE_TEST_SUITE_P(Explore, BufferPriorities, ::testing::ValuesIn(kBufferCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                           return std::string(info.param.name);
                         });

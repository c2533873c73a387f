// The timed exploration of Fischer's protocol against the timed engine itself: the engine's run
// loop follows random walks through the explored transition system, and at every state and
// date of a walk the candidates that the engine could execute at once must be exactly the
// interactions explored from that state, and the engine must let one grid step pass exactly
// where a delay transition was explored.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "engine.hpp"
#include "executable.hpp"
#include "internal/timed-explore.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

// Grid step in microseconds. The exploration, the delay labels and the walker must use the same
// value, or delay transitions would not be recognised.
const long long STEP = 1000;

// argv points into words, so the pointers are taken after the last insertion; a later reallocation
// would leave them dangling. The caller owns the returned compound.
Compound* fischer(const std::vector<std::string>& args) {
  std::vector<std::string> words{"fischer"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return Compound::Create(static_cast<int>(words.size()), argv.data());
}

// Maps a state number to its outgoing transitions, each a label and a target state. States without
// transitions have no entry, hence the lookups through find().
struct Lts {
  std::map<unsigned, std::vector<std::pair<std::string, unsigned>>> out;
};

std::string contents(FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  std::fclose(f);
  return s;
}

Lts explored(const std::vector<std::string>& args) {
  std::unique_ptr<Compound> top(fischer(args));
  Scheduler s(top.get(), 0, false, Scheduler::RUN_EXPLORE, Scheduler::TRAVERSE_BFS, 0);
  s.disable_output = false;
  s.aut_file = std::tmpfile();
  s.state_file = std::tmpfile();
  s.pruned_paths = std::tmpfile();
  s.deadlock_states = std::tmpfile();
  s.mTimeStep = STEP;
  ::testing::internal::CaptureStdout();
  explore::runTimedExploration(s);
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.find("error state"), std::string::npos);
  Lts lts;
  std::istringstream aut(contents(s.aut_file));
  for (std::string line; std::getline(aut, line);) {
    if (line.empty() || line[0] != '(') continue;
    // A line reads (from, label, to). Splitting at the first and last separator lets a label
    // contain a comma and blank itself. For (0, a, 12) the parts are 0, a and 12 with its closing
    // parenthesis, where stoul stops.
    const size_t first = line.find(", "), last = line.rfind(", ");
    lts.out[static_cast<unsigned>(std::stoul(line.substr(1, first - 1)))].emplace_back(
        line.substr(first + 2, last - first - 2),
        static_cast<unsigned>(std::stoul(line.substr(last + 2))));
  }
  // aut_file is absent from this list because contents() has already closed it.
  for (FILE* f : {s.state_file, s.pruned_paths, s.deadlock_states}) std::fclose(f);
  s.aut_file = s.state_file = s.pruned_paths = s.deadlock_states = nullptr;
  // These globals outlive the Scheduler, so they are reset for the next parameter's exploration in
  // the same process.
  global_prune = global_error = false;
  faulty_leaf = nullptr;
  return lts;
}

// Quiet runs write nothing here; a stream without a buffer would read as failed and end them.
std::ostream& nowhere() {
  static std::ostringstream out;
  return out;
}

// The run loop of the timed engine, its choice following a random walk through `lts`.
class Walker : public Executer {
 public:
  Walker(Compound& system, LogicalClock& clock, Filter& semantics, Filter& scheduler,
         const Lts& lts, unsigned seed, unsigned steps)
      : Executer(system, clock, semantics, scheduler, true, steps, nowhere(), 1,
                 QUN::Time(40000)),
        mLts(lts),
        mRandom(seed) {}

  // Follows one explored transition per pass. A delay moves now forward and stays in the loop; an
  // interaction is handed to the engine through setChoice() and setTime() and ends the call.
  // compare() runs before each pick, so the dates in between are checked too.
  void choose() override {
    QUN::Time now = wait().low();
    for (;;) {
      compare(now);
      auto it = mLts.out.find(mState);
      if (it == mLts.out.end() || it->second.empty()) {
        setChoice(nullptr);
        return;
      }
      const auto& t = it->second[mRandom() % it->second.size()];
      ++mTaken;
      if (t.first == explore::delayLabel(STEP)) {
        now = now + QUN::Time(STEP);
        // The lower bound moves before the filter runs, because the filter is given the wait
        // interval; without filtering again, compare() would look at the candidates of the earlier
        // date.
        wait().setLow(now);
        semantics().filter(interactions(), wait());
        mState = t.second;
        continue;
      }
      Executable* chosen = nullptr;
      // Matches by label among the candidates executable at now; if several match, the last one is
      // taken. If none does, the choice stays null and the mismatch is recorded.
      for (Executables::iterator e = interactions().begin(); e != interactions().end(); ++e)
        if ((*e)->next(now) == now && (*e)->label() == t.first) chosen = *e;
      if (chosen == nullptr) problems.push_back("state " + std::to_string(mState) + ": " + t.first);
      setChoice(chosen);
      setTime(now);
      mState = t.second;
      return;
    }
  }

  // The walk ended where the engine found a deadlock: nothing may be explored there.
  void ended() {
    auto it = mLts.out.find(mState);
    if (deadlock() && it != mLts.out.end() && !it->second.empty())
      problems.push_back("the engine deadlocks in state " + std::to_string(mState));
  }

  std::vector<std::string> problems;
  unsigned mTaken = 0;

 private:
  void compare(QUN::Time now) {
    std::set<std::string> engine, lts;
    for (Executables::iterator e = interactions().begin(); e != interactions().end(); ++e)
      if ((*e)->next(now) == now) engine.insert((*e)->label());
    // The whole step must fit: with now at 3000 and a high bound of 3500, 4000 is out of reach and
    // no delay is offered; a bound of 4000 allows it.
    const bool engineDelays = wait().high() >= now + QUN::Time(STEP);
    bool ltsDelays = false;
    auto it = mLts.out.find(mState);
    if (it != mLts.out.end())
      for (const auto& t : it->second) {
        if (t.first == explore::delayLabel(STEP))
          ltsDelays = true;
        else
          lts.insert(t.first);
      }
    if (engine != lts || engineDelays != ltsDelays) {
      std::string what = "state " + std::to_string(mState) + " at " +
                         std::to_string(now.value()) + "us: the engine offers";
      for (const std::string& l : engine) what += " " + l;
      what += engineDelays ? " and a delay" : "";
      what += "; explored:";
      for (const std::string& l : lts) what += " " + l;
      what += ltsDelays ? " and a delay" : "";
      problems.push_back(what);
    }
  }

  const Lts& mLts;
  std::mt19937 mRandom;
  // State number in the explored graph, starting from 0 and kept in step with the engine by
  // choose().
  unsigned mState = 0;
};

class EngineAgreement : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(EngineAgreement, EveryExploredStepIsACandidateOfTheEngineAndBack) {
  const Lts lts = explored(GetParam());
  unsigned taken = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // Running changes the system, so each walk gets a new one. The walker is declared last and is
    // therefore destroyed before the objects passed to it.
    std::unique_ptr<Compound> top(fischer(GetParam()));
    SimuClock simu("simu_clock");
    LogicalClock clock("logical_clock", simu);
    StandardSemantics semantics;
    EmptyScheduler none;
    Walker w(*top, clock, semantics, none, lts, seed, 60);
    w.initialize();
    w.run();
    w.ended();
    taken += w.mTaken;
    for (const std::string& p : w.problems) ADD_FAILURE() << "seed " << seed << ": " << p;
    if (!w.problems.empty()) break;
  }
  // Guards against an empty graph or walks that end at once, which would compare almost nothing
  // and still pass.
  EXPECT_GT(taken, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Fischer, EngineAgreement,
                         ::testing::Values(std::vector<std::string>{"2", "1", "2"},
                                           std::vector<std::string>{"2", "2", "3"},
                                           std::vector<std::string>{"3", "1", "2"}));

}  // namespace

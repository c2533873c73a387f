// Runs one exploration of a hand-built model into temporary files and gives back everything it
// wrote: the console and the four files.
#ifndef QUN_TESTS_EXPLORE_FIXTURES_HPP
#define QUN_TESTS_EXPLORE_FIXTURES_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "component.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore_fixtures {

struct Outcome {
  std::string console, aut, state, pruned, deadlock;
};

// Reads a temporary file from its start, then closes it.
inline std::string contents(FILE* f) {
  std::rewind(f);
  std::string s;
  int c;
  while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
  std::fclose(f);
  return s;
}

// traverse: 0 depth-first, 1 breadth-first. The observer flags are cleared before and after.
inline Outcome explore(Compound& top, int traverse) {
  Scheduler sched(&top, 0, false, 0, traverse, 0);
  sched.disable_output = false;
  sched.aut_file = std::tmpfile();
  sched.state_file = std::tmpfile();
  sched.pruned_paths = std::tmpfile();
  sched.deadlock_states = std::tmpfile();
  global_prune = global_error = false;
  faulty_leaf = nullptr;
  ::testing::internal::CaptureStdout();
  if (traverse == 0) {
    sched.run_dfs_exploration();
  } else {
    sched.run_bfs_exploration();
  }
  std::fflush(stdout);
  Outcome r;
  r.console = ::testing::internal::GetCapturedStdout();
  r.aut = contents(sched.aut_file);
  r.state = contents(sched.state_file);
  r.pruned = contents(sched.pruned_paths);
  r.deadlock = contents(sched.deadlock_states);
  global_prune = global_error = false;
  faulty_leaf = nullptr;
  return r;
}

}  // namespace explore_fixtures

#endif

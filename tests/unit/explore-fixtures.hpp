// Runs one exploration of a hand-built model into temporary files and gives back everything it
// wrote: the console and the four files. The model and the files without the console are in
// explore-model.hpp, which needs no GoogleTest.
#ifndef QUN_TESTS_EXPLORE_FIXTURES_HPP
#define QUN_TESTS_EXPLORE_FIXTURES_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "component.hpp"
#include "explore-model.hpp"

namespace explore_fixtures {

// traverse: 0 depth-first, 1 breadth-first. The observer flags are cleared before and after.
inline Outcome explore(Compound& top, int traverse) {
  Exploration x(top, traverse);
  ::testing::internal::CaptureStdout();
  x.run();
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  Outcome r = x.files();
  r.console = console;
  return r;
}

}  // namespace explore_fixtures

#endif

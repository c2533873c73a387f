// The four exploration files as temporary files of a scheduler, and what one of them holds.
#ifndef QUN_TESTS_RECORD_FILES_HPP
#define QUN_TESTS_RECORD_FILES_HPP

#include <cstdio>
#include <string>

#include "scheduler.hpp"

namespace record_files {

inline std::string contents(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

struct Files {
  FILE* aut = std::tmpfile();
  FILE* state = std::tmpfile();
  FILE* pruned = std::tmpfile();
  FILE* deadlock = std::tmpfile();
  explicit Files(Scheduler& s) {
    s.disable_output = false;
    s.aut_file = aut;
    s.state_file = state;
    s.pruned_paths = pruned;
    s.deadlock_states = deadlock;
  }
  ~Files() {
    for (FILE* f : {aut, state, pruned, deadlock}) std::fclose(f);
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
};

}  // namespace record_files

#endif

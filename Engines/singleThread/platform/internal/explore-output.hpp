// What an exploration shows and writes, private to the engine: its counters, the progress
// monitor on standard output and the writer of the four exploration files.
#ifndef QUN_INTERNAL_EXPLORE_OUTPUT_HPP
#define QUN_INTERNAL_EXPLORE_OUTPUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "states.hpp"

class Scheduler;

namespace explore {

// The counters of one exploration, shown by the progress monitor and written in the header.
struct Counters {
  uint32_t totalNodes = 0;  // the next state number
  uint32_t totalTrans = 0;  // transitions recorded
  uint64_t total_count = 0;  // work items taken: states breadth-first, records depth-first
  uint64_t total_pruned = 0;
  uint64_t total_deadlock = 0;

  // Once the initial state is numbered.
  void restart() {
    totalNodes = 1;
    totalTrans = 0;
    total_count = total_pruned = total_deadlock = 0;
  }
};

// Writes the records of the transition, state, pruned and deadlock files. With output
// disabled it writes nothing at all.
class RecordWriter {
 public:
  // Gives the files their buffers, so it must come before anything is written to them.
  explicit RecordWriter(const Scheduler& s);

  bool enabled() const { return mOutput; }
  // True once a file refused output: nothing more can be recorded.
  bool failed() const;

  // The blank line that the header overwrites at the end.
  void placeholder();
  void stateRecord(uint32_t number, const Node* state);
  void transitionRecord(uint32_t from, const std::string& label, int32_t to);
  void breadthFirstPruned(const std::string& label);
  void depthFirstPruned(uint32_t number, const path_list& path, const std::string& label);
  void breadthFirstDeadlock(uint32_t number);
  void depthFirstDeadlock(uint32_t number, const path_list& path);
  // Completes the transition file's header, keeping the writing position.
  void header(const Counters& counters);

 private:
  bool mOutput;
  FILE* mAut;
  FILE* mState;
  FILE* mPruned;
  FILE* mDeadlock;
  std::string mRecord;
};

// The spinner and progress lines on standard output, the exploration limit, the stop signal
// and the final summary.
class ProgressMonitor {
 public:
  ProgressMonitor(const Scheduler& s, Counters& counters, const RecordWriter& writer);

  void start();
  // Counts one work item and shows progress; false when the exploration must stop before
  // processing it (a stop signal, lost output or the limit).
  bool next(size_t stored);
  // True when a stop signal ended the exploration.
  bool interrupted() const { return mInterrupted; }

  void summary(size_t stored, size_t seen) const;
  // Reports the flagged leaf of an error state, and forgets it.
  void faultyAtom();

 private:
  const Scheduler& mSched;
  Counters& mCounters;
  const RecordWriter& mWriter;
  time_t mPrev = 0;
  int32_t mMult = 1;
  int32_t mSpinIdx = 0;
  bool mInterrupted = false;
};

}  // namespace explore

#endif

// The start-up and ending of an exploration run that the ordinary program entry and the
// distributed one share, private to the engine: standard descriptors that came closed, the stop
// signals with the grace of stalled readers, and the closing of the four exploration files.
#ifndef QUN_INTERNAL_RUN_ENDING_HPP
#define QUN_INTERNAL_RUN_ENDING_HPP

#include <csignal>
#include <cstdio>
#include <string>

class Scheduler;

namespace explore {

// Opens standard descriptors that came closed on /dev/null, before any file is opened, so that
// no output file takes their number and receives what was meant for them. True when standard
// output was one of them.
bool openClosedStandardStreams();

// The engine's version, as the start-up banner names it.
const char* engineVersion();

// Turns SIGINT and SIGTERM into a request that the exploration stop, for as long as it lives.
// A signal that the caller of the program ignores stays ignored; the same signal a second
// time acts as if none were caught (an exploration that does not stop can still be killed).
// A write blocked on a stalled reader when the signal comes is cut short after the grace.
class StopSignals {
 public:
  // `relay`, when given, runs in the handler of the first stop signal (so it must be
  // async-signal-safe): the distributed run tells the process that writes the files.
  explicit StopSignals(const Scheduler& s, void (*relay)() = nullptr);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Starts the readers' grace as a stop signal does, once (async-signal-safe): for a stop
  // that another process received.
  static void startGrace();
  // After a stop, flushes `f` when a reader can stall it (waiting at most for the grace);
  // true, with a report, when it lost output because the grace ran out. The caller still
  // closes it.
  static bool cutShort(FILE* f, const std::string& name, const char* role);

 private:
  struct sigaction mOld[2];
  bool mSaved[2];
  struct sigaction mOldAlarm;
  bool mAlarmSaved = false;
};

// Closes the four exploration files of `s` (after a stop, each that a reader can stall within
// the grace), reporting any whose output was lost; `pending` is the error number of the write
// that failed, when the run stopped at one. `lost`, when given, holds for each file (in the
// order transitions, states, pruned, deadlocks) the reason it lost output that its stream
// cannot know of (written elsewhere), or 0. Sets mOutputLost when output was lost.
void closeExplorationFiles(Scheduler& s, int pending, const int* lost = nullptr);

}  // namespace explore

#endif

// The settings object: construction, the command line and the dispatch to a run mode.
#include "scheduler.hpp"

#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "clock.hpp"
#include "linux-clock.hpp"

namespace {

// Flag targets are bound per call: the table is shared, the settings object may not be.
option long_options[] = {
    {"execute", no_argument, nullptr, 1},
    {"explore", no_argument, nullptr, 0},
    {"realtime", no_argument, nullptr, 3},
    {"random", no_argument, nullptr, 2},
    {"quiet", no_argument, nullptr, 1},
    {"trace", no_argument, nullptr, 1},
    {"dfs", no_argument, nullptr, 0},
    {"bfs", no_argument, nullptr, 1},
    {"interactive", no_argument, nullptr, 1},
    {"opt1", no_argument, nullptr, 1},
    {"opt2", no_argument, nullptr, 2},
    {"disable-output", no_argument, nullptr, 1},
    {"output", required_argument, nullptr, 'o'},
    {"limit", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {"simout", required_argument, nullptr, 's'},
    {"seed", required_argument, nullptr, 'r'},
    {nullptr, 0, nullptr, 0},
};

// A number that does not fit reads as the nearest 32-bit value instead of wrapping around
// (a huge limit must not turn into a small or negative one).
int readInt(const char* text) {
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

FILE* openOutput(const char* name, const char* mode) {
  FILE* f = std::fopen(name, mode);
  if (f == nullptr) {
    std::fprintf(stderr, "qun: cannot open output file '%s': %s\n", name, std::strerror(errno));
    std::exit(1);
  }
  return f;
}

// The errors a failed write leaves behind; any other error number is older than the write.
int writeError(int error) {
  switch (error) {
    case ENOSPC:
    case EFBIG:
    case EIO:
    case EDQUOT:
    case EPIPE:
    case EBADF:
    case EROFS:
    case ENXIO:
      return error;
    default:
      return 0;
  }
}

void reportLost(const std::string& name, const char* role, int error) {
  const char* reason = error != 0 ? std::strerror(error) : "write error";
  if (name.empty()) {
    std::fprintf(stderr, "qun: cannot write the %s: %s\n", role, reason);
  } else {
    std::fprintf(stderr, "qun: cannot write output file '%s': %s\n", name.c_str(), reason);
  }
  std::fflush(stderr);
}

// Flushes and closes one stdio file; false, with a report, when some of its output was lost.
// Data still buffered gives the reason afresh; otherwise it is `pending`, the error number
// left by the run that stopped at the failed write.
bool closeOutput(FILE* f, const std::string& name, const char* role, int pending) {
  errno = 0;
  const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
  int error = writeError(errno);
  const bool closed = std::fclose(f) == 0;
  if (flushed && !closed) error = errno;
  if (flushed && closed) return true;
  reportLost(name, role, error != 0 ? error : writeError(pending));
  return false;
}

// The same for a file stream. Only a failed write counts: a stream that could not be opened
// again (a repeated --simout) never held any output.
bool closeOutput(std::ofstream& out, const std::string& name, int pending) {
  bool lost = out.bad();
  int error = 0;
  if (!lost) {
    errno = 0;
    out.flush();
    lost = out.bad();
    error = writeError(errno);
  }
  if (lost && error == 0) {
    out.clear();
    errno = 0;
    out.flush();
    error = writeError(errno);
  }
  if (lost && error == 0) error = writeError(pending);
  if (!lost) {
    out.clear();
    errno = 0;
    out.close();
    if (out.fail()) {
      lost = true;
      error = errno;
    }
  }
  if (lost) reportLost(name, "trace file", error);
  return !lost;
}

void onStopSignal(int sig) { exploration_stop_signal = sig; }

// Turns SIGINT and SIGTERM into a request that the exploration stop, for as long as it lives.
// A signal that the caller of the program ignores stays ignored; the same signal a second
// time acts as if none were caught (an exploration that does not stop can still be killed).
class StopSignals {
 public:
  StopSignals() {
    exploration_stop_signal = 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // Restarted calls: an interrupted write must not turn into a write error.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int i = 0; i < 2; ++i) {
      mSaved[i] = sigaction(kSignals[i], nullptr, &mOld[i]) == 0;
      const bool ignored = mSaved[i] && !(mOld[i].sa_flags & SA_SIGINFO) &&
                           mOld[i].sa_handler == SIG_IGN;
      if (mSaved[i] && !ignored) sigaction(kSignals[i], &sa, nullptr);
    }
  }
  ~StopSignals() {
    for (int i = 0; i < 2; ++i)
      if (mSaved[i]) sigaction(kSignals[i], &mOld[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[2] = {SIGINT, SIGTERM};
  struct sigaction mOld[2];
  bool mSaved[2];
};

constexpr int StopSignals::kSignals[2];

}  // namespace

volatile std::sig_atomic_t exploration_stop_signal = 0;

void printLogo() {
  std::fputs("QUN mono-threaded engine. Version: Engines: d20101124\n", stdout);
  std::fflush(stdout);
}

Scheduler::Scheduler(Compound* system, int mode, bool quiet, int runMode, int traverse,
                     int optimizationMode)
    : mSystem(system),
      mLegal(nullptr),
      mInternals(nullptr),
      mPlatformClock(nullptr),
      mLogicalClock(nullptr),
      mConnectorChoice(nullptr),
      mChoice(nullptr),
      mChoicePort(nullptr),
      mChoiceNext(QUN::Time::MAX),
      mChoiceDeadline(QUN::Time::MAX),
      mDeadline(QUN::Time::MAX),
      mMode(mode),
      mIntQuiet(0),
      mQuiet(quiet),
      mRunMode(runMode),
      mTraverse(traverse),
      mOptimizationMode(optimizationMode),
      mSimLimit(false),
      mMaxSimLimit(0),
      mSimStep(0),
      mDisable_output(0),
      disable_output(false),
      mTrace(0),
      mRandSeed(1),
      aut_file(nullptr),
      state_file(nullptr),
      pruned_paths(nullptr),
      deadlock_states(nullptr),
      mZeroWaiting(1),
      mMaxWait(100),
      mDrift(0),
      mMaxDrift(40),
      mDelta(80),
      mTolerance(0),
      simout(&std::cout),
      mOutputLost(false),
      mStopSignal(0) {}

Scheduler::~Scheduler() {
  // The logical clock refers to the platform clock: it goes first.
  delete mLogicalClock;
  delete mPlatformClock;
}

void Scheduler::help(option* l) {
  std::puts("Help for QUN engine");
  for (; l->name != nullptr; ++l) {
    std::printf("  --%s", l->name);
    if (l->flag == nullptr) std::printf(" / -%c", l->val);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void Scheduler::parseCmdFile(int argc, char** argv) {
  int* targets[] = {&mRunMode, &mRunMode, &mRunMode, &mMode, &mIntQuiet, &mTrace,
                    &mTraverse, &mTraverse, &mMode, &mOptimizationMode, &mOptimizationMode,
                    &mDisable_output};
  for (int i = 0; i < 12; ++i) long_options[i].flag = targets[i];

  char aut_file_name[50];
  char state_file_name[50];
  char pruned_file_name[50];
  char deadlock_file_name[50];
  aut_file_name[0] = state_file_name[0] = pruned_file_name[0] = deadlock_file_name[0] = '\0';
  bool named = false;
  bool simoutFailed = false;
  int simoutError = 0;
  disable_output = false;
  mTraverse = -1;
  mTrace = 0;

  optind = 0;  // start afresh, whoever parsed before
  for (;;) {
    // The leading "-" hands operands back in place (as code 1, ignored), so that operands are
    // skipped whatever POSIXLY_CORRECT says: the command line alone decides.
    int c = getopt_long(argc, argv, "-o:l:s:r:", long_options, nullptr);
    if (c == -1) break;
    switch (c) {
      case 0:
        break;  // a flag option: already stored
      case 'o':
        std::snprintf(aut_file_name, sizeof aut_file_name, "%s.aut", optarg);
        std::snprintf(state_file_name, sizeof state_file_name, "%s.state", optarg);
        std::snprintf(pruned_file_name, sizeof pruned_file_name, "%s.pruned", optarg);
        std::snprintf(deadlock_file_name, sizeof deadlock_file_name, "%s.deadlock", optarg);
        named = true;
        break;
      case 'l':
        mMaxSimLimit = readInt(optarg);
        mSimLimit = true;
        break;
      case 'r':
        mRandSeed = readInt(optarg);
        break;
      case 's': {
        // A second --simout finds the stream open: the trace is lost, as it always was.
        const bool again = simout_file.is_open();
        errno = 0;
        simout_file.open(optarg, std::ios::out | std::ios::trunc);
        simout = &simout_file;
        if (!again) {
          mSimoutName = optarg;
          simoutFailed = !simout_file.is_open();
          simoutError = errno;
        }
        break;
      }
      case 'h':
        help(long_options);
        std::exit(0);
      case '?':
      case ':':
        std::printf("Unknown: '%c'\n", c);
        help(long_options);
        std::exit(-1);
      default:
        break;
    }
  }

  if (simoutFailed) {
    std::fprintf(stderr, "qun: cannot open output file '%s': %s\n", mSimoutName.c_str(),
                 std::strerror(simoutError != 0 ? simoutError : EINVAL));
    std::exit(1);
  }
  if (mIntQuiet > 0) mQuiet = true;
  if (mDisable_output > 0) disable_output = true;
  if (mTraverse != -1) mRunMode = 0;
  if (mRunMode == 0 && !disable_output) {
    if (!named) {
      std::snprintf(aut_file_name, sizeof aut_file_name, "qun.aut");
      std::snprintf(state_file_name, sizeof state_file_name, "qun.state");
      std::snprintf(pruned_file_name, sizeof pruned_file_name, "qun.pruned");
      std::snprintf(deadlock_file_name, sizeof deadlock_file_name, "qun.deadlock");
    }
    // A base name so long that the cut names coincide would write the four files into one.
    const char* names[] = {aut_file_name, state_file_name, pruned_file_name, deadlock_file_name};
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        if (std::strcmp(names[i], names[j]) == 0) {
          std::fprintf(stderr, "qun: output base name too long: the files would all be '%s'\n",
                       names[i]);
          std::exit(1);
        }
    aut_file = openOutput(aut_file_name, "w+");
    state_file = openOutput(state_file_name, "w");
    pruned_paths = openOutput(pruned_file_name, "w");
    deadlock_states = openOutput(deadlock_file_name, "w");
    mAutName = aut_file_name;
    mStateName = state_file_name;
    mPrunedName = pruned_file_name;
    mDeadlockName = deadlock_file_name;
  }
  if (mRunMode == 1) {
    mPlatformClock = new SimuClock("simu clock");
  } else if (mRunMode == 3) {
    mPlatformClock = new LinuxClock("linux clock");
  }
  mLogicalClock = new LogicalClock("Real-Time Clock", mPlatformClock);
}

void Scheduler::run() {
  switch (mRunMode) {
    case 0: {
      // Caught until the files are closed, so that a late signal cannot cut them short.
      StopSignals stop;
      if (mTraverse == 0) {
        run_dfs_exploration();
      } else if (mTraverse == 1) {
        run_bfs_exploration();
      }
      const int pending = errno;
      if (!disable_output) {
        FILE** files[] = {&aut_file, &state_file, &pruned_paths, &deadlock_states};
        const std::string* names[] = {&mAutName, &mStateName, &mPrunedName, &mDeadlockName};
        const char* roles[] = {"transition file", "state file", "pruned file", "deadlock file"};
        for (int i = 0; i < 4; ++i) {
          if (*files[i] != nullptr && !closeOutput(*files[i], *names[i], roles[i], pending))
            mOutputLost = true;
          *files[i] = nullptr;
        }
      }
      if (exploration_stop_signal != 0) mStopSignal = exploration_stop_signal;
      errno = pending;  // still the reason, should standard output have failed as well
      break;
    }
    case 1:
    case 3:
      run_execution();
      break;
    default:
      break;
  }
}

int Scheduler::exitStatus() {
  const int pending = errno;
  if (simout == &simout_file && simout_file.is_open() &&
      !closeOutput(simout_file, mSimoutName, pending))
    mOutputLost = true;
  errno = 0;
  std::cout.flush();
  const int coutError = writeError(errno);
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int error = writeError(errno);
  if (!flushed || std::ferror(stdout) || std::cout.bad()) {
    if (error == 0) error = coutError != 0 ? coutError : writeError(pending);
    std::fprintf(stderr, "qun: cannot write standard output: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    mOutputLost = true;
  }
  if (mOutputLost) return 1;
  if (mStopSignal != 0) return 128 + mStopSignal;
  return 0;
}

void Scheduler::run_execution() {
  if (mOptimizationMode == 1) {
    runOptimizedExecution();
  } else if (mOptimizationMode == 2) {
    runOptimizedExec2();
  } else if (mMode == 0) {
    runRandomExecution();
  } else if (mMode == 1) {
    runSinglestepExecution();
  } else if (mMode == 2) {
    mZeroWaiting = 0;
    runRandomExecution();
  }
}

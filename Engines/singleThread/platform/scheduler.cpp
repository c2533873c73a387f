// The settings object: construction, the command line and the dispatch to a run mode.
#include "scheduler.hpp"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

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

}  // namespace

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
      simout(&std::cout) {}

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
  disable_output = false;
  mTraverse = -1;
  mTrace = 0;

  optind = 0;  // start afresh, whoever parsed before
  for (;;) {
    int c = getopt_long(argc, argv, "o:l:s:r:", long_options, nullptr);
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
      case 's':
        simout_file.open(optarg, std::ios::out | std::ios::trunc);
        simout = &simout_file;
        break;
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
    aut_file = openOutput(aut_file_name, "w+");
    state_file = openOutput(state_file_name, "w");
    pruned_paths = openOutput(pruned_file_name, "w");
    deadlock_states = openOutput(deadlock_file_name, "w");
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
    case 0:
      if (mTraverse == 0) {
        run_dfs_exploration();
      } else if (mTraverse == 1) {
        run_bfs_exploration();
      }
      if (!disable_output) {
        for (FILE** f : {&aut_file, &state_file, &pruned_paths, &deadlock_states}) {
          if (*f != nullptr) std::fclose(*f);
          *f = nullptr;
        }
      }
      break;
    case 1:
    case 3:
      run_execution();
      break;
    default:
      break;
  }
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

// The settings object: construction, the command line and the dispatch to a run mode.
#include "scheduler.hpp"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "clock.hpp"
#include "internal/ending-reserve.hpp"
#include "internal/run-ending.hpp"
#include "internal/timed-explore.hpp"
#include "linux-clock.hpp"

namespace {

// The options, in the order of the help text. A flag option stores its value into its field
// of the settings object being parsed; the others make the parser return their character.
struct OptionRecord {
  const char* name;
  int argument;
  int Scheduler::*target;
  int value;
};

const OptionRecord kOptions[] = {
    {"execute", no_argument, &Scheduler::mRunMode, Scheduler::RUN_EXECUTE},
    {"explore", no_argument, &Scheduler::mRunMode, Scheduler::RUN_EXPLORE},
    {"realtime", no_argument, &Scheduler::mRunMode, Scheduler::RUN_REALTIME},
    {"random", no_argument, &Scheduler::mMode, Scheduler::CHOICE_RANDOM},
    {"quiet", no_argument, &Scheduler::mIntQuiet, 1},
    {"trace", no_argument, &Scheduler::mTrace, 1},
    {"dfs", no_argument, &Scheduler::mTraverse, Scheduler::TRAVERSE_DFS},
    {"bfs", no_argument, &Scheduler::mTraverse, Scheduler::TRAVERSE_BFS},
    {"interactive", no_argument, &Scheduler::mMode, Scheduler::CHOICE_INTERACTIVE},
    {"opt1", no_argument, &Scheduler::mOptimizationMode, Scheduler::OPT_FIRST},
    {"opt2", no_argument, &Scheduler::mOptimizationMode, Scheduler::OPT_SECOND},
    {"disable-output", no_argument, &Scheduler::mDisable_output, 1},
    {"output", required_argument, nullptr, 'o'},
    {"limit", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {"simout", required_argument, nullptr, 's'},
    {"seed", required_argument, nullptr, 'r'},
    {"time-step", required_argument, nullptr, 't'},
};

// The table in the parser's format, its flags bound to the fields of `settings`, ended by the
// all-zero record.
std::vector<option> boundOptions(Scheduler& settings) {
  std::vector<option> options;
  for (const OptionRecord& r : kOptions) {
    int* flag = r.target != nullptr ? &(settings.*r.target) : nullptr;
    options.push_back(option{r.name, r.argument, flag, r.value});
  }
  options.push_back(option{nullptr, 0, nullptr, 0});
  return options;
}

// A number that does not fit reads as the nearest 32-bit value instead of wrapping around
// (a huge limit must not turn into a small or negative one).
int readInt(const char* text) {
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The outputs of a run, opened before any is emptied: a refusal (a file that cannot be opened,
// a transition file in use) leaves the files of an earlier run whole, and takes away only the
// files it made.
// Nothing here allocates once the first file exists (the names outlive the opening, the list
// has its room beforehand): memory running out in between would leave an empty transition file.
struct OpenedOutput {
  const std::string* name = nullptr;
  int fd = -1;
  bool created = false;
};
std::vector<OpenedOutput> opened_outputs;

// open(2) for `name`, noting whether it made the file.
int openNoting(const std::string& name, int flags) {
  OpenedOutput o;
  o.name = &name;
  o.fd = open(name.c_str(), flags | O_CREAT | O_EXCL, 0666);
  o.created = o.fd >= 0;
  if (o.fd < 0 && errno == EEXIST) o.fd = open(name.c_str(), flags | O_CREAT, 0666);
  if (o.fd >= 0) opened_outputs.push_back(o);
  return o.fd;
}

[[noreturn]] void refuseOutputs() {
  for (const OpenedOutput& o : opened_outputs) {
    if (o.created) unlink(o.name->c_str());
    close(o.fd);
  }
  opened_outputs.clear();
  std::exit(1);
}

[[noreturn]] void refuseOutput(const std::string& name, int error) {
  std::fprintf(stderr, "qun: cannot open output file '%s': %s\n", name.c_str(),
               std::strerror(error));
  refuseOutputs();
}

[[noreturn]] void refuseTransitionFile(const std::string& name, const char* reason) {
  std::fprintf(stderr, "qun: transition file '%s' %s\n", name.c_str(), reason);
  refuseOutputs();
}

// A list file opened for writing, not emptied yet; a FIFO waits here for its reader.
int openList(const std::string& name) {
  const int fd = openNoting(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) refuseOutput(name, errno);
  return fd;
}

// `f`, or the run's end when it could not be had; a shortage of memory ends as every other.
FILE* startedOrEnd(FILE* f, const std::string& name) {
  if (f == nullptr && errno == ENOMEM) throw std::bad_alloc();
  if (f == nullptr) {
    std::fprintf(stderr, "qun: cannot open output file '%s': %s\n", name.c_str(),
                 std::strerror(errno));
    std::exit(1);
  }
  return f;
}

// The list file emptied, as a stdio file; only a regular file has contents to drop.
FILE* startList(int fd, const std::string& name) {
  struct stat st;
  FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0))
    f = fdopen(fd, "w");
  return startedOrEnd(f, name);
}

// Opens the transition file without truncating it and takes a write lock on it, held until the
// process ends. The file is rewritten at its start when the run ends, so it must be a regular
// file; the check comes before the opening, and the opening does not block, so that a FIFO or
// a device is refused without being used. Another run holding the lock is refused before any
// of its files is touched.
int lockTransitionFile(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    refuseTransitionFile(name, "is not a regular file");
  const int fd = openNoting(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) refuseOutput(name, errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    refuseTransitionFile(name, "is not a regular file");
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // A file system without locks (ENOLCK and the like) cannot tell; only a holder refuses.
  if (fcntl(fd, F_SETLK, &lock) == -1 && (errno == EACCES || errno == EAGAIN))
    refuseTransitionFile(name, "is in use by another run");
  return fd;
}

// The locked transition file, emptied, as the stdio file the exploration writes through. When
// an exploration will write it, it gets its placeholder line at once, so that a run that ends
// before the exploration starts (out of memory, killed) leaves a file that says it is
// unfinished, not an empty one.
FILE* startTransitionFile(int fd, const std::string& name, bool exploring) {
  FILE* f = nullptr;
  static const char placeholder[] = "                                     \n";
  if (ftruncate(fd, 0) == 0) {
    // A placeholder that cannot be written now is written, or its failure reported, by the
    // exploration.
    const ssize_t n = sizeof placeholder - 1;
    if (exploring && (pwrite(fd, placeholder, n, 0) != n || lseek(fd, n, SEEK_SET) != n)) {
      if (ftruncate(fd, 0) != 0) {
        // The file cannot be emptied again: its writes fail, and are reported, later.
      }
    }
    f = fdopen(fd, "w+");
  }
  return startedOrEnd(f, name);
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

// The same for a file stream. Only a failed write counts.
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

// Seconds that the readers of pipes, FIFOs and sockets get after a stop signal to take the
// rest of the output; then what they have not taken is dropped, so that a reader that does
// not read cannot hold the ending for ever.
const unsigned STOP_GRACE_SECONDS = 3;

// The output descriptors that a reader can stall, with their flags; written before the
// handlers are installed, read by them.
int stallable_fds[4];
int stallable_flags[4];
int stallable_count = 0;
volatile std::sig_atomic_t outputs_cut = 0;
// Installed by the stop signal only: an alarm the program inherited keeps its own effect.
struct sigaction grace_action;

bool stallable(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The grace is over: writes that would wait fail at once instead.
void onGraceOver(int) {
  const int saved = errno;
  for (int i = 0; i < stallable_count; ++i)
    fcntl(stallable_fds[i], F_SETFL, stallable_flags[i] | O_NONBLOCK);
  outputs_cut = 1;
  errno = saved;
}

const int kStopSignals[2] = {SIGINT, SIGTERM};
volatile std::sig_atomic_t grace_started = 0;
void (*stop_relay)() = nullptr;

void onStopSignal(int sig) {
  if (exploration_stop_signal == 0) {
    explore::StopSignals::startGrace();
    if (stop_relay != nullptr) stop_relay();
  }
  exploration_stop_signal = sig;
}

void reportCut(const std::string& name, const char* role) {
  char reason[96];
  std::snprintf(reason, sizeof reason,
                "its reader did not take it all within %u seconds of the stop signal",
                STOP_GRACE_SECONDS);
  if (name.empty()) {
    std::fprintf(stderr, "qun: cannot write %s: %s\n", role, reason);
  } else {
    std::fprintf(stderr, "qun: cannot write output file '%s': %s\n", name.c_str(), reason);
  }
  std::fflush(stderr);
}

}  // namespace

namespace explore {

StopSignals::StopSignals(const Scheduler& s, void (*relay)()) {
  exploration_stop_signal = 0;
  outputs_cut = 0;
  grace_started = 0;
  stallable_count = 0;
  stop_relay = relay;
  FILE* outputs[] = {stdout, s.disable_output ? nullptr : s.state_file,
                     s.disable_output ? nullptr : s.pruned_paths,
                     s.disable_output ? nullptr : s.deadlock_states};
  for (FILE* f : outputs) {
    const int fd = f != nullptr ? fileno(f) : -1;
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags == -1 || !stallable(fd)) continue;
    stallable_fds[stallable_count] = fd;
    stallable_flags[stallable_count] = flags;
    ++stallable_count;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted calls: an interrupted write must not turn into a write error while its
  // reader may still take it.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < 2; ++i) {
    mSaved[i] = sigaction(kStopSignals[i], nullptr, &mOld[i]) == 0;
    const bool ignored =
        mSaved[i] && !(mOld[i].sa_flags & SA_SIGINFO) && mOld[i].sa_handler == SIG_IGN;
    if (mSaved[i] && !ignored) sigaction(kStopSignals[i], &sa, nullptr);
  }
  std::memset(&grace_action, 0, sizeof grace_action);
  grace_action.sa_handler = onGraceOver;
  sigemptyset(&grace_action.sa_mask);
  grace_action.sa_flags = SA_RESTART;
  mAlarmSaved = sigaction(SIGALRM, nullptr, &mOldAlarm) == 0;
}

StopSignals::~StopSignals() {
  // Standard output is written last: after a stop it is flushed while the grace runs.
  const bool cut = cutShort(stdout, "", "standard output");
  for (int i = 0; i < 2; ++i)
    if (mSaved[i]) sigaction(kStopSignals[i], &mOld[i], nullptr);
  stop_relay = nullptr;
  if (grace_started) {
    alarm(0);
    if (mAlarmSaved) sigaction(SIGALRM, &mOldAlarm, nullptr);
  }
  // Reported already.
  if (cut) std::clearerr(stdout);
  // The flags go back as they were: other processes may share the descriptors.
  if (outputs_cut)
    for (int i = 0; i < stallable_count; ++i)
      fcntl(stallable_fds[i], F_SETFL, stallable_flags[i]);
}

void StopSignals::startGrace() {
  if (grace_started || stallable_count == 0) return;
  grace_started = 1;
  sigaction(SIGALRM, &grace_action, nullptr);
  alarm(STOP_GRACE_SECONDS);
}

bool StopSignals::cutShort(FILE* f, const std::string& name, const char* role) {
  if (f == nullptr || !grace_started) return false;
  bool isStallable = false;
  for (int i = 0; i < stallable_count; ++i)
    if (stallable_fds[i] == fileno(f)) isStallable = true;
  if (!isStallable) return false;
  std::fflush(f);
  if (!outputs_cut || !std::ferror(f)) return false;
  reportCut(name, role);
  return true;
}

void closeExplorationFiles(Scheduler& s, int pending, const int* lost) {
  if (s.disable_output) return;
  FILE** files[] = {&s.aut_file, &s.state_file, &s.pruned_paths, &s.deadlock_states};
  const std::string* names[] = {&s.mAutName, &s.mStateName, &s.mPrunedName, &s.mDeadlockName};
  const char* roles[] = {"transition file", "state file", "pruned file", "deadlock file"};
  for (int i = 0; i < 4; ++i) {
    if (StopSignals::cutShort(*files[i], *names[i], roles[i])) {
      std::fclose(*files[i]);
    } else if (*files[i] != nullptr && lost != nullptr && lost[i] != 0) {
      std::fclose(*files[i]);
      reportLost(*names[i], roles[i], lost[i]);
      s.mOutputLost = true;
    } else if (*files[i] != nullptr && !closeOutput(*files[i], *names[i], roles[i], pending)) {
      s.mOutputLost = true;
    }
    *files[i] = nullptr;
  }
}

const char* engineVersion() { return "Engines: d20101124"; }

}  // namespace explore

volatile std::sig_atomic_t exploration_stop_signal = 0;

void printLogo() {
  std::printf("QUN mono-threaded engine. Version: %s\n", explore::engineVersion());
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
      mStopSignal(0),
      mEnding(ENDED_NORMALLY),
      mStdoutClosed(false),
      mSimoutNamed(false),
      mOutputNamed(false) {}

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
  readOptions(argc, argv);
  applyOptions();
}

void Scheduler::readOptions(int argc, char** argv) {
  std::vector<option> options = boundOptions(*this);
  mOutputNamed = false;
  mOutputBase.clear();
  mSimoutNamed = false;
  mSimoutName.clear();
  disable_output = false;
  mTraverse = TRAVERSE_NONE;
  mTrace = 0;

  optind = 0;  // start afresh, whoever parsed before
  for (;;) {
    // The leading "-" hands operands back in place (as code 1, ignored), so that operands are
    // skipped whatever POSIXLY_CORRECT says: the command line alone decides.
    int c = getopt_long(argc, argv, "-o:l:s:r:ht:", options.data(), nullptr);
    if (c == -1) break;
    switch (c) {
      case 0:
        break;  // a flag option: already stored
      case 'o':
        mOutputBase = optarg;
        mOutputNamed = true;
        break;
      case 'l':
        mMaxSimLimit = readInt(optarg);
        mSimLimit = true;
        break;
      case 'r':
        mRandSeed = readInt(optarg);
        break;
      case 't':
        mTimeStep = explore::parseTimeStep(optarg);
        if (mTimeStep <= 0) {
          std::fprintf(stderr,
                       "qun: --time-step '%s' is not a positive duration (such as 1ms or "
                       "500us)\n",
                       optarg);
          std::exit(-1);
        }
        break;
      case 's':
        // Opened once the whole line is read: the last one wins, the others are not touched.
        mSimoutName = optarg;
        mSimoutNamed = true;
        break;
      case 'h': {
        errno = 0;
        help(options.data());
        const int error = errno;
        // Checked as every other output: a help text that did not arrive is a failure.
        if (mStdoutClosed || std::ferror(stdout)) {
          std::fprintf(stderr, "qun: cannot write standard output: %s\n",
                       std::strerror(mStdoutClosed ? EBADF : error != 0 ? error : EIO));
          std::exit(1);
        }
        std::exit(0);
      }
      case '?':
      case ':':
        std::printf("Unknown: '%c'\n", c);
        help(options.data());
        std::exit(-1);
      default:
        break;
    }
  }
}

void Scheduler::openSimout() {
  errno = 0;
  simout_file.open(mSimoutName, std::ios::out | std::ios::trunc);
  if (!simout_file.is_open()) {
    std::fprintf(stderr, "qun: cannot open output file '%s': %s\n", mSimoutName.c_str(),
                 std::strerror(errno != 0 ? errno : EINVAL));
    std::exit(1);
  }
  simout = &simout_file;
}

void Scheduler::applyOptions() {
  if (mIntQuiet > 0) mQuiet = true;
  if (mDisable_output > 0) disable_output = true;
  if (mTraverse != TRAVERSE_NONE) mRunMode = RUN_EXPLORE;
  const bool files = mRunMode == RUN_EXPLORE && !disable_output;
  const std::string base = mOutputNamed ? mOutputBase : "qun";
  const std::string names[] = {base + ".aut", base + ".state", base + ".pruned",
                               base + ".deadlock"};
  // Locked before anything is opened, so that another run's files stay whole; then every
  // output is opened before any is emptied.
  int fds[4] = {-1, -1, -1, -1};
  opened_outputs.reserve(5);
  if (files) {
    fds[0] = lockTransitionFile(names[0]);
    for (int i = 1; i < 4; ++i) fds[i] = openList(names[i]);
  }
  const int trace = mSimoutNamed ? openNoting(mSimoutName, O_WRONLY | O_CLOEXEC) : -1;
  if (mSimoutNamed && trace < 0) refuseOutput(mSimoutName, errno);
  // Nothing is refused from here on: the files made stay.
  opened_outputs.clear();
  // The transition file first: its placeholder is written before anything else can fail.
  if (files) {
    aut_file = startTransitionFile(fds[0], names[0], mTraverse != TRAVERSE_NONE);
    state_file = startList(fds[1], names[1]);
    pruned_paths = startList(fds[2], names[2]);
    deadlock_states = startList(fds[3], names[3]);
    mAutName = names[0];
    mStateName = names[1];
    mPrunedName = names[2];
    mDeadlockName = names[3];
  }
  if (mSimoutNamed) {
    // Closed after the stream is open: a FIFO's reader must not see the end in between.
    openSimout();
    close(trace);
  }
  if (mRunMode == RUN_EXECUTE) {
    mPlatformClock = new SimuClock("simu clock");
  } else if (mRunMode == RUN_REALTIME) {
    mPlatformClock = new LinuxClock("linux clock");
  }
  mLogicalClock = new LogicalClock("Real-Time Clock", mPlatformClock);
}

bool Scheduler::timedRoad() const {
  return (mRunMode == RUN_EXECUTE || mRunMode == RUN_REALTIME) &&
         mOptimizationMode != OPT_FIRST && mOptimizationMode != OPT_SECOND;
}

void Scheduler::run() {
  switch (mRunMode) {
    case RUN_EXPLORE: {
      // Caught until the files are closed, so that a late signal cannot cut them short.
      explore::StopSignals stop(*this);
      try {
        if (mTimeStep > 0 && mTraverse != TRAVERSE_NONE) {
          explore::runTimedExploration(*this);
        } else if (mTraverse == TRAVERSE_DFS) {
          run_dfs_exploration();
        } else if (mTraverse == TRAVERSE_BFS) {
          run_bfs_exploration();
        }
      } catch (const std::bad_alloc&) {
        // Before the drivers' loops or in their endings: no summary, but the files are closed.
        explore::releaseEndingMemory();
        std::fprintf(stderr, "qun: out of memory\n");
        mEnding = ENDED_OUT_OF_MEMORY;
      }
      const int pending = errno;
      explore::closeExplorationFiles(*this, pending);
      if (exploration_stop_signal != 0) mStopSignal = exploration_stop_signal;
      errno = pending;  // still the reason, should standard output have failed as well
      break;
    }
    case RUN_EXECUTE:
    case RUN_REALTIME:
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
  const bool failed = !flushed || std::ferror(stdout) || std::cout.bad();
  // A closed standard output now writes to /dev/null: it is reported as the failure it was.
  if (mStdoutClosed) error = EBADF;
  if (mStdoutClosed || failed) {
    if (error == 0) error = coutError != 0 ? coutError : writeError(pending);
    std::fprintf(stderr, "qun: cannot write standard output: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    mOutputLost = true;
  }
  if (mOutputLost) return 1;
  if (mEnding != ENDED_NORMALLY) return mEnding;
  if (mStopSignal != 0) return 128 + mStopSignal;
  return 0;
}

void Scheduler::run_execution() {
  if (mOptimizationMode == OPT_FIRST) {
    runOptimizedExecution();
  } else if (mOptimizationMode == OPT_SECOND) {
    runOptimizedExec2();
  } else if (mMode == CHOICE_STANDARD) {
    runRandomExecution();
  } else if (mMode == CHOICE_INTERACTIVE) {
    runSinglestepExecution();
  } else if (mMode == CHOICE_RANDOM) {
    mZeroWaiting = 0;
    runRandomExecution();
  }
}

// Output that cannot be written, and explorations stopped by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "engine.hpp"
#include "port.hpp"
#include "record-files.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

// A ring of states s0 .. s(size-1); each port moves a fixed number of steps round it. The
// ports are offered until `cap` executions have happened, so a loop that ignores its stop
// condition ends in a deadlock instead of running for ever.
class Ring : public Atom {
 public:
  Ring(const char* name, Compound* holder, int size, int cap)
      : Atom(name, holder), mSize(size), mCap(cap) {
    holder->mComponents.add(this);
  }
  Port* step(const char* name, int by) {
    Port* p = new Port(name, this);
    addPort(p);
    mBy.push_back(by);
    return p;
  }
  void initialize() override {
    mState = 0;
    publish();
  }
  void execute(Port* p) override {
    ++executed;
    for (int i = 0; i < mPorts.count(); ++i)
      if (mPorts[i] == p) mState = (mState + mBy[i]) % mSize;
    if (onExecute) onExecute(executed);
    publish();
  }
  Node* getState() override {
    const std::string text = "s" + std::to_string(mState);
    return new Leaf(new Atomleaf(text.c_str()));
  }
  void setState(Node* s) override {
    mState = std::atoi(static_cast<Leaf*>(s)->getAleaf()->getVal() + 1);
    publish();
  }

  int executed = 0;
  std::function<void(int)> onExecute;

 private:
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) {
      mPorts[i]->mSynced = false;
      sync(1, mPorts[i], executed < mCap ? 1 : 0);
    }
  }
  int mSize;
  int mCap;
  int mState = 0;
  std::vector<int> mBy;
};

// Refuses every byte, like a full disk.
class FullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

const int kCap = 5000;

// One ring of `size` states with the ports p (one step) and q (two steps).
struct Model {
  explicit Model(int size, int cap = kCap) : top("top", nullptr) {
    ring = new Ring("a", &top, size, cap);
    top.mConnectors.add(new Connector("p", &top, false, 1, ring->step("p", 1)));
    top.mConnectors.add(new Connector("q", &top, false, 1, ring->step("q", 2)));
  }
  Compound top;
  Ring* ring;
};

using record_files::contents;
using record_files::Files;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string summary(int count, int stored, int size) {
  char line[200];
  std::snprintf(line, sizeof line,
                "* Count : %10d [pruned : %10d] [deadlocks : %10d] [stored states: %10d]\n"
                "Final size : %d\n",
                count, 0, 0, stored, size);
  return line;
}

class Stop : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    exploration_stop_signal = 0;
    global_prune = global_error = false;
    faulty_leaf = nullptr;
  }
};

bool handledByDefault(int sig) {
  struct sigaction now;
  sigaction(sig, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

}  // namespace

// The model raises the stop request during the third execution: the item under way is
// finished, the next one is not taken, and the files agree with their header.
TEST_F(Stop, ExplorationStopsBeforeTheNextItemWithItsFilesConsistent) {
  struct Case {
    int traverse;
    std::string console;
    int transitions;
    int states;
    int stateRecords;
  };
  // Breadth first (the chain holds q before p): expanding s0 finds s2 and s1, expanding s2
  // finds s4 and s3 (its first execution raises the request), then it stops; s1, s4 and s3
  // are still queued and get their records. Depth first: one execution per item, so three
  // items; one record of each of the first three states and both of the fourth are stacked.
  const Case cases[] = {
      {1, summary(2, 3, 5) + "Exploration was interrupted by a signal.\n", 4, 5, 5},
      {0, summary(3, 5, 4) + "Exploration was interrupted by a signal.\n", 3, 4, 4},
  };
  for (const Case& c : cases) {
    reset();
    Model m(20);
    m.ring->onExecute = [](int n) {
      if (n == 3) exploration_stop_signal = SIGINT;
    };
    Scheduler sched(&m.top, 0, false, 0, c.traverse, 0);
    Files files(sched);
    testing::internal::CaptureStdout();
    if (c.traverse == 0) {
      sched.run_dfs_exploration();
    } else {
      sched.run_bfs_exploration();
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.traverse;
    EXPECT_EQ(m.ring->executed, 3 + c.traverse) << c.traverse;

    const std::vector<std::string> aut = linesOf(contents(files.aut));
    ASSERT_GE(aut.size(), 2u);
    EXPECT_EQ(aut[0], "des(0, " + std::to_string(c.transitions) + ", " +
                          std::to_string(c.states) + ")")
        << c.traverse;
    EXPECT_EQ(aut.size() - 2, static_cast<size_t>(c.transitions)) << c.traverse;
    const std::vector<std::string> states = linesOf(contents(files.state));
    ASSERT_EQ(states.size(), static_cast<size_t>(c.stateRecords)) << c.traverse;
    for (size_t i = 0; i < states.size(); ++i)
      EXPECT_EQ(states[i].substr(0, states[i].find(' ')), std::to_string(i)) << c.traverse;
  }
}

// A real signal, through the handlers that run() installs for the time of the exploration.
TEST_F(Stop, SignalsGiveTheirExitStatusAndTheHandlersAreRestored) {
  struct Case {
    int sig;
    int traverse;
    int status;
  };
  const Case cases[] = {{SIGINT, 0, 130}, {SIGINT, 1, 130}, {SIGTERM, 0, 143}, {SIGTERM, 1, 143}};
  for (const Case& c : cases) {
    reset();
    Model m(50);
    const int sig = c.sig;
    m.ring->onExecute = [sig](int n) {
      if (n == 5) raise(sig);
    };
    Scheduler sched(&m.top, 0, false, 0, c.traverse, 0);
    sched.disable_output = true;
    testing::internal::CaptureStdout();
    sched.run();
    std::fflush(stdout);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Exploration was interrupted by a signal.\n"), std::string::npos)
        << c.sig << " " << c.traverse;
    EXPECT_LT(m.ring->executed, 10) << c.sig << " " << c.traverse;
    EXPECT_EQ(sched.exitStatus(), c.status) << c.sig << " " << c.traverse;
    EXPECT_TRUE(handledByDefault(SIGINT));
    EXPECT_TRUE(handledByDefault(SIGTERM));
  }
}

// A signal that the program's caller ignores stays ignored.
TEST_F(Stop, IgnoredSignalStaysIgnored) {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old;
  sigaction(SIGINT, &ignore, &old);
  Model m(30);
  m.ring->onExecute = [](int n) {
    if (n == 5) raise(SIGINT);
  };
  Scheduler sched(&m.top, 0, false, 0, 1, 0);
  sched.disable_output = true;
  testing::internal::CaptureStdout();
  sched.run();
  std::fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  struct sigaction after;
  sigaction(SIGINT, &old, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  EXPECT_NE(console.find(summary(30, 0, 30)), std::string::npos) << console;
  EXPECT_EQ(console.find("interrupted"), std::string::npos) << console;
  EXPECT_EQ(sched.exitStatus(), 0);
}

// Every loop that writes a trace ends once the trace refuses output, instead of running on
// (here: to the deadlock the model reaches after kCap executions).
TEST_F(Stop, LoopsEndWhenTheTraceRefusesOutput) {
  enum Loop { OPT1, OPT2, TIMED, LEGACY };
  for (Loop loop : {OPT1, OPT2, TIMED, LEGACY}) {
    Model m(7);
    FullBuffer full;
    std::ostream out(&full);
    Scheduler sched(&m.top, 0, false, 1, 0, 0);
    sched.simout = &out;
    testing::internal::CaptureStdout();
    if (loop == OPT1) {
      sched.runOptimizedExecution();
    } else if (loop == OPT2) {
      sched.runOptimizedExec2();
    } else if (loop == LEGACY) {
      sched.runRandomExecution();
    } else {
      StandardSemantics semantics;
      EDFScheduler edf;
      SimuClock simu("simu_clock");
      LogicalClock clock("logical_clock", simu);
      StandardExecuter engine(m.top, clock, semantics, edf, false, 0, out, 1, QUN::Time(40000));
      engine.initialize();
      engine.run();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.bad()) << loop;
    EXPECT_LE(m.ring->executed, 2) << loop;
  }
}

// An exploration file that refuses output stops the exploration once its buffer fails to
// reach the file, and the run reports the file and fails. The ring's full exploration would
// write megabytes and execute 200000 times.
TEST_F(Stop, ExplorationFileThatRefusesOutputIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const int size = 100000;
  for (int traverse : {0, 1}) {
    Model m(size, 2 * size + 1);
    Scheduler sched(&m.top, 0, false, 0, traverse, 0);
    sched.disable_output = false;
    sched.aut_file = std::fopen("/dev/full", "w+");
    ASSERT_NE(sched.aut_file, nullptr);
    sched.state_file = std::tmpfile();
    sched.pruned_paths = std::tmpfile();
    sched.deadlock_states = std::tmpfile();
    sched.mAutName = "run.aut";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sched.run();
    std::fflush(stdout);
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_LT(m.ring->executed, size) << traverse;
    EXPECT_NE(console.find("Final size : "), std::string::npos) << traverse;
    EXPECT_EQ(console.find("interrupted"), std::string::npos) << traverse;
    EXPECT_EQ(errors, "qun: cannot write output file 'run.aut': No space left on device\n")
        << traverse;
    EXPECT_EQ(sched.aut_file, nullptr);
    EXPECT_EQ(sched.exitStatus(), 1) << traverse;
  }
}

TEST_F(Stop, TraceFileThatRefusesOutputIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Model m(5);
  Scheduler sched(&m.top, 0, false, 1, 0, 0);
  sched.simout_file.open("/dev/full");
  sched.simout = &sched.simout_file;
  sched.mSimoutName = "/dev/full";
  *sched.simout << "scheduler : something" << std::endl;
  testing::internal::CaptureStderr();
  const int status = sched.exitStatus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qun: cannot write output file '/dev/full': No space left on device\n");
  EXPECT_EQ(status, 1);
}

// A trace file that was never opened held nothing that could be lost (a repeated --simout
// finds the stream open already and leaves it failed).
TEST_F(Stop, TraceThatNeverOpenedIsNoLoss) {
  char name[] = "/tmp/qun-lost-output-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  Model m(5);
  Scheduler sched(&m.top, 0, false, 1, 0, 0);
  sched.simout_file.open(name);
  sched.simout_file.open(name);
  sched.simout = &sched.simout_file;
  sched.mSimoutName = name;
  *sched.simout << "scheduler : lost" << std::endl;
  testing::internal::CaptureStderr();
  const int status = sched.exitStatus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status, 0);
  std::remove(name);
}

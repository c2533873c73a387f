// The command-line rules, seen through the settings object's accessors and fields.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock.hpp"
#include "scheduler.hpp"

namespace {

struct Parsed {
  Scheduler s{nullptr, 0, false, 1, 0, 0};
  explicit Parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "model");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    s.parseCmdFile(static_cast<int>(args.size()), argv.data());
  }
};

TEST(CommandLine, DefaultsWithoutOptions) {
  Parsed p({});
  EXPECT_EQ(p.s.runMode(), 1);
  EXPECT_EQ(p.s.mode(), 0);
  EXPECT_EQ(p.s.traverse(), -1);
  EXPECT_EQ(p.s.optimizationMode(), 0);
  EXPECT_FALSE(p.s.simLimit());
  EXPECT_FALSE(p.s.quiet());
  EXPECT_EQ(p.s.randSeed(), 1);
  EXPECT_EQ(p.s.trace(), 0);
  EXPECT_FALSE(p.s.disableOutput());
  EXPECT_EQ(p.s.simout, &std::cout);
  ASSERT_NE(p.s.mPlatformClock, nullptr);
  EXPECT_STREQ(p.s.mPlatformClock->name(), "simu clock");
  ASSERT_NE(p.s.mLogicalClock, nullptr);
  EXPECT_STREQ(p.s.mLogicalClock->name(), "Real-Time Clock");
  EXPECT_EQ(p.s.aut_file, nullptr);
}

TEST(CommandLine, LastOfTheSameFieldWins) {
  struct Case {
    std::vector<std::string> args;
    int mode, runMode, optimization;
  } cases[] = {
      {{"--random", "--interactive"}, 1, 1, 0},
      {{"--interactive", "--random"}, 2, 1, 0},
      {{"--realtime"}, 0, 3, 0},
      {{"--realtime", "--execute"}, 0, 1, 0},
      {{"--opt1", "--opt2"}, 0, 1, 2},
      {{"--opt2", "--random"}, 2, 1, 2},
      {{"--realtime", "--opt1"}, 0, 3, 1},
  };
  for (const auto& c : cases) {
    Parsed p(c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(p.s.mode(), c.mode);
    EXPECT_EQ(p.s.runMode(), c.runMode);
    EXPECT_EQ(p.s.optimizationMode(), c.optimization);
  }
}

TEST(CommandLine, TraversalForcesExplorationWithoutPlatformClock) {
  Parsed p({"--realtime", "--bfs", "--disable-output"});
  EXPECT_EQ(p.s.runMode(), 0);
  EXPECT_EQ(p.s.traverse(), 1);
  EXPECT_TRUE(p.s.disableOutput());
  EXPECT_EQ(p.s.mPlatformClock, nullptr);
  ASSERT_NE(p.s.mLogicalClock, nullptr);
  EXPECT_EQ(p.s.aut_file, nullptr);
}

TEST(CommandLine, RealTimeUsesTheWallClock) {
  Parsed p({"--realtime"});
  ASSERT_NE(p.s.mPlatformClock, nullptr);
  EXPECT_STREQ(p.s.mPlatformClock->name(), "linux clock");
}

TEST(CommandLine, LimitAndSeedInEverySpelling) {
  struct Case {
    std::vector<std::string> args;
    bool limited;
    int limit, seed;
  } cases[] = {
      {{"--limit", "0"}, true, 0, 1},
      {{"-l", "7"}, true, 7, 1},
      {{"--lim=12"}, true, 12, 1},
      {{"--limit", "abc"}, true, 0, 1},
      {{"-r", "42"}, false, 0, 42},
      {{"--seed", "42"}, false, 0, 42},
      {{"--seed=42"}, false, 0, 42},
      {{"--seed", "-3"}, false, 0, -3},
      // Beyond 32 bits a number reads as the nearest 32-bit value, never wrapped.
      {{"--limit", "99999999999"}, true, 2147483647, 1},
      {{"--seed", "-99999999999"}, false, 0, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    Parsed p(c.args);
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(p.s.simLimit(), c.limited);
    if (c.limited) {
      EXPECT_EQ(p.s.maxSimLimit(), c.limit);
    }
    EXPECT_EQ(p.s.randSeed(), c.seed);
  }
}

TEST(CommandLine, QuietAndTraceFlags) {
  Parsed p({"--quiet", "--quiet", "--trace"});
  EXPECT_TRUE(p.s.quiet());
  EXPECT_EQ(p.s.mIntQuiet, 1);
  EXPECT_EQ(p.s.trace(), 1);
}

TEST(CommandLine, ParsingTwiceStartsAfresh) {
  Parsed p({"--seed", "5"});
  std::string a0 = "model", a1 = "--limit", a2 = "3";
  char* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
  delete p.s.mLogicalClock;
  delete p.s.mPlatformClock;
  p.s.mLogicalClock = nullptr;
  p.s.mPlatformClock = nullptr;
  p.s.parseCmdFile(3, argv);
  EXPECT_TRUE(p.s.simLimit());
  EXPECT_EQ(p.s.maxSimLimit(), 3);
}

// Operands never end the options, whatever the environment says.
TEST(CommandLine, OperandsAreSkippedEvenUnderPosixlyCorrect) {
  setenv("POSIXLY_CORRECT", "1", 1);
  Parsed p({"12", "--seed", "5", "7", "--quiet"});
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(p.s.randSeed(), 5);
  EXPECT_TRUE(p.s.quiet());
}

// The four names once were cut to 49 characters: a base name of 45 gave "NAME.deadloc", which
// the tools could not find, and from 48 on the four files were one.
TEST(CommandLine, OutputNamesAreNeverCut) {
  char folder[] = "/tmp/qun-names-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (std::size_t length : {45u, 48u, 200u}) {
    const std::string base = std::string(folder) + "/" + std::string(length, 'n');
    {
      Parsed p({"--dfs", "-o", base});
      EXPECT_EQ(p.s.mAutName, base + ".aut");
      EXPECT_EQ(p.s.mStateName, base + ".state");
      EXPECT_EQ(p.s.mPrunedName, base + ".pruned");
      EXPECT_EQ(p.s.mDeadlockName, base + ".deadlock");
      for (FILE* f : {p.s.aut_file, p.s.state_file, p.s.pruned_paths, p.s.deadlock_states}) {
        ASSERT_NE(f, nullptr);
        std::fclose(f);
      }
    }
    for (const char* suffix : {".aut", ".state", ".pruned", ".deadlock"}) {
      const std::string name = base + suffix;
      EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
      std::remove(name.c_str());
    }
  }
  rmdir(folder);
}

// A repeated --simout once truncated the first file, failed to open the second and lost the
// trace with status 0. The last one wins; the others are never touched.
TEST(CommandLine, LastSimoutWinsAndTheOthersStayUntouched) {
  char folder[] = "/tmp/qun-simout-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string first = std::string(folder) + "/first.txt";
  const std::string second = std::string(folder) + "/second.txt";
  FILE* f = std::fopen(first.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("keep me\n", f);
  std::fclose(f);
  {
    Parsed p({"--simout", first, "-s", second});
    EXPECT_EQ(p.s.mSimoutName, second);
    EXPECT_EQ(p.s.simout, &p.s.simout_file);
    *p.s.simout << "trace\n";
    EXPECT_EQ(p.s.exitStatus(), 0);
  }
  char line[32] = {0};
  f = std::fopen(first.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "keep me\n");
  f = std::fopen(second.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "trace\n");
  std::remove(first.c_str());
  std::remove(second.c_str());
  rmdir(folder);
}

// A FIFO as transition file once got its header at its end (or blocked the run for ever), and
// a second run on the same base name mixed its records into the first run's files.
TEST(CommandLineDeathTest, TransitionFileMustBeRegularAndFree) {
  char folder[] = "/tmp/qun-lock-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(mkfifo((fifo + ".aut").c_str(), 0600), 0);
  EXPECT_EXIT(Parsed({"--bfs", "-o", fifo}), testing::ExitedWithCode(1),
              "qun: transition file '.*/fifo.aut' is not a regular file");
  const std::string held = std::string(folder) + "/held";
  {
    Parsed first({"--dfs", "-o", held});
    std::fputs("first", first.s.state_file);
    std::fflush(first.s.state_file);
    // The death test's child is another process: the lock of this one holds it off.
    EXPECT_EXIT(Parsed({"--bfs", "-o", held}), testing::ExitedWithCode(1),
                "qun: transition file '.*/held.aut' is in use by another run");
    struct stat st;
    ASSERT_EQ(stat((held + ".state").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    for (FILE* f : {first.s.aut_file, first.s.state_file, first.s.pruned_paths,
                    first.s.deadlock_states})
      std::fclose(f);
  }
  for (const char* name : {"/fifo.aut", "/held.aut", "/held.state", "/held.pruned",
                           "/held.deadlock"})
    std::remove((std::string(folder) + name).c_str());
  rmdir(folder);
}

// A limit that is never met must not let the step counter overflow.
TEST(StepCounter, CountsToTheLimitAndSaturates) {
  Scheduler s(nullptr, 0, false, 1, 0, 0);
  EXPECT_FALSE(s.countStep());  // no limit set: nothing counted
  EXPECT_EQ(s.mSimStep, 0);
  s.mSimLimit = true;
  s.mMaxSimLimit = 2;
  EXPECT_FALSE(s.countStep());
  EXPECT_TRUE(s.countStep());
  s.mMaxSimLimit = -1;
  s.mSimStep = 2147483646;
  EXPECT_FALSE(s.countStep());
  EXPECT_FALSE(s.countStep());
  EXPECT_EQ(s.mSimStep, 2147483647);
}

}  // namespace

// Reading a transition file back: the line parsers, the predecessor search and the path to
// the state reached by the last record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scheduler.hpp"
#include "states.hpp"

namespace {

class GetPath : public ::testing::Test {
 protected:
  GetPath() : sched(nullptr, 0, false, 1, 0, 0) {}
  void TearDown() override {
    for (FILE* f : files) std::fclose(f);
  }

  FILE* file(const std::string& content) {
    FILE* f = std::tmpfile();
    std::fputs(content.c_str(), f);
    std::fflush(f);
    files.push_back(f);
    return f;
  }

  std::string path(FILE* f) {
    ::testing::internal::CaptureStdout();
    sched.getPath(f);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  static std::string report(const std::vector<std::string>& records) {
    std::string s = "Error found at depth " + std::to_string(records.size()) + "\n";
    s += "*** Initial state ***\n";
    for (const std::string& r : records) s += r;
    return s + "*** Error state ***\n";
  }

  Scheduler sched;
  std::vector<FILE*> files;
};

std::vector<char> buf(const char* s) { return std::vector<char>(s, s + std::strlen(s) + 1); }

const char* kPingPong =
    "des(0, 2, 2)\n"
    "                        \n"
    "(0, top/go/a:p|b:q, 1)\n"
    "(1, top/back/a:r, 0)\n";

}  // namespace

TEST_F(GetPath, LineParsers) {
  struct Case {
    const char* line;
    const char* from;  // null: no token
    const char* to;
  } cases[] = {
      {"(12, a/b/p, 13)", "12", "13"},
      {"(12, a/b/p, 13)\n", "12", "13"},
      {"(0, top/go/a:p|b:q, 1)\n", "0", "1"},
      {"des(0, 2, 2)\n", "0", "2"},
      {"                        \n", "                        \n", "\n"},
      {"", nullptr, nullptr},
  };
  for (auto& k : cases) {
    auto a = buf(k.line);
    char* from = sched.fromState(a.data());
    auto b = buf(k.line);
    char* to = sched.toState(b.data());
    if (k.from == nullptr) {
      EXPECT_EQ(from, nullptr) << k.line;
      EXPECT_EQ(to, nullptr) << k.line;
    } else {
      ASSERT_NE(from, nullptr) << k.line;
      ASSERT_NE(to, nullptr) << k.line;
      EXPECT_STREQ(from, k.from) << k.line;
      EXPECT_STREQ(to, k.to) << k.line;
    }
  }

  char delims[] = " ";
  auto words = buf(" a  b c ");
  EXPECT_STREQ(sched.getFirstChar(words.data(), delims), "a");
  words = buf(" a  b c ");
  EXPECT_STREQ(sched.getLastChar(words.data(), delims), "c");
  auto blanks = buf("   ");
  EXPECT_EQ(sched.getLastChar(blanks.data(), delims), nullptr);

  char thirteen[] = "13";
  char one[] = "1";
  auto l1 = buf("(12, a/b/p, 13)\n");
  EXPECT_TRUE(sched.matchToState(l1.data(), thirteen));
  auto l2 = buf("(12, a/b/p, 13)\n");
  EXPECT_FALSE(sched.matchToState(l2.data(), one));
}

TEST_F(GetPath, PredecessorIsTheLastMatchAmongTheLinesRead) {
  FILE* f = file(
      "(0, x, 1)\n"
      "(1, y, 2)\n"
      "(2, z, 1)\n"
      "(1, w, 3)\n");
  char target[] = "1";
  struct Case {
    int line;
    const char* expected;
  } cases[] = {
      {0, "(0, x, 1)\n"},  // reads at most one line
      {1, "(0, x, 1)\n"},
      {2, "(2, z, 1)\n"},
      {10, "(2, z, 1)\n"},
  };
  for (auto& k : cases) {
    char out[1000] = "junk";
    sched.getInteraction(out, f, target, k.line);
    EXPECT_STREQ(out, k.expected) << k.line;
  }
  char none[] = "7";
  char out[1000] = "junk";
  sched.getInteraction(out, f, none, 10);
  EXPECT_STREQ(out, "");
}

TEST_F(GetPath, WalksBackToTheInitialState) {
  EXPECT_EQ(path(file(kPingPong)),
            report({"(0, top/go/a:p|b:q, 1)\n", "(1, top/back/a:r, 0)\n"}));
  // A last record that leaves the initial state is the whole path.
  EXPECT_EQ(path(file("des(0, 1, 2)\n                        \n(0, top/go/a:p|b:q, 1)\n")),
            report({"(0, top/go/a:p|b:q, 1)\n"}));
  // A last line without its newline is printed as it is.
  EXPECT_EQ(path(file("(0, a, 1)\n(1, b, 2)")), report({"(0, a, 1)\n", "(1, b, 2)"}));
}

TEST_F(GetPath, FollowsTheShrinkingWindowOnCycles) {
  // Each search reads one line fewer than the one before, so on a cycle the walk goes round
  // until the window no longer holds the later record.
  EXPECT_EQ(path(file("(0, a, 1)\n(1, b, 2)\n(2, c, 1)\n")),
            report({"(0, a, 1)\n", "(1, b, 2)\n", "(2, c, 1)\n", "(1, b, 2)\n", "(2, c, 1)\n"}));
}

TEST_F(GetPath, StopsWithWhatItFound) {
  // No record leads to the source of the last one.
  EXPECT_EQ(path(file("(0, a, 1)\n(5, b, 6)\n")), report({"(5, b, 6)\n"}));
  // An empty file and a file without records.
  EXPECT_EQ(path(file("")), report({}));
  EXPECT_EQ(path(file("des(0, 0, 1)\n                        \n")),
            report({"                        \n"}));

  // A record too long for the line buffer ends the walk there.
  std::string longLabel(1200, 'x');
  std::string longRecord = "(1, " + longLabel + ", 2)\n";
  EXPECT_EQ(path(file("(0, a, 1)\n" + longRecord)), report({}));
  EXPECT_EQ(path(file("(0, a, 1)\n" + longRecord + "(2, b, 3)\n")), report({"(2, b, 3)\n"}));
  // A long line that is not on the path is skipped over as one line.
  EXPECT_EQ(path(file("(0, a, 1)\n(7, " + longLabel + ", 8)\n(1, b, 2)\n")),
            report({"(0, a, 1)\n", "(1, b, 2)\n"}));

  // A chain longer than the path table is cut at its length.
  std::string chain;
  for (int i = 0; i < 1500; ++i)
    chain += "(" + std::to_string(i) + ", t, " + std::to_string(i + 1) + ")\n";
  const std::string out = path(file(chain));
  EXPECT_EQ(out.substr(0, out.find('\n')), "Error found at depth 1000");
  EXPECT_NE(out.find("*** Initial state ***\n(500, t, 501)\n(501, t, 502)\n"), std::string::npos);
  EXPECT_NE(out.find("(1499, t, 1500)\n*** Error state ***\n"), std::string::npos);
}

TEST_F(GetPath, LeavesTheTransitionFilePositionAlone) {
  FILE* aut = file(kPingPong);
  std::fseek(aut, 5, SEEK_SET);
  sched.aut_file = aut;
  EXPECT_EQ(path(aut), report({"(0, top/go/a:p|b:q, 1)\n", "(1, top/back/a:r, 0)\n"}));
  EXPECT_EQ(std::ftell(aut), 5);
  FILE* other = file("(0, a, 1)\n");
  std::fseek(aut, 12, SEEK_SET);
  EXPECT_EQ(path(other), report({"(0, a, 1)\n"}));
  EXPECT_EQ(std::ftell(aut), 12);
  sched.aut_file = nullptr;
}

TEST(PathRecords, PartsOfARecord) {
  Leaf flagged(new Atomleaf("x PRUNE"));
  path_list path;  // newest first
  path.push_front(path_desc(0, 1));
  path.push_front(path_desc(3, 0));
  path_list empty;
  struct Case {
    const path_list* path;
    const char* label;
    Leaf* faulty;
    const char* expected;
  } cases[] = {
      {&path, "top/go/a:p", &flagged, "0, 3,  :: top/go/a:p[[x PRUNE]]\n"},
      {&path, "", nullptr, "0, 3,  :: [[NULL]]\n"},
      {&empty, "l", nullptr, " :: l[[NULL]]\n"},
      {nullptr, "top/go/a:p", &flagged, " :: top/go/a:p[[x PRUNE]]\n"},
  };
  for (auto& k : cases) {
    FILE* f = std::tmpfile();
    faulty_leaf = k.faulty;
    print_path_to_file(f, k.path, k.label, k.faulty);
    EXPECT_EQ(faulty_leaf, nullptr);
    std::rewind(f);
    char line[200] = "";
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, k.expected);
    std::fclose(f);
  }
}

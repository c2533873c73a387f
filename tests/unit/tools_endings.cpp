// How the companion tools' readers end: a last line cut short by a killed run or a full disk
// is dropped (every tool used to refuse such a file), a header's count is not believed beyond
// what the records name, a too large system is refused from its header before any record is
// read, and files that cannot be opened or written say why.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli.hpp"
#include "lts.hpp"

using namespace qunlts;

namespace {

std::string placeholder() { return std::string(37, ' ') + "\n"; }

struct TornCase {
  const char* name;
  std::string text;
  bool checkCounts;
  std::size_t records;  // kept
  std::size_t torn;     // line dropped, 0 for none
  std::size_t problemLine;  // 0: no problem
};

TEST(TornLines, TransitionFile) {
  const TornCase cases[] = {
      {"cut_mid_record", placeholder() + "(0, a, 1)\n(1, b, 2)\n(2, top/c", false, 2, 4, 0},
      {"whole_record_without_newline", placeholder() + "(0, a, 1)\n(1, b, 2)", false, 1, 3, 0},
      {"cut_in_the_label_quote", placeholder() + "(0, \"a", false, 0, 2, 0},
      {"malformed_whole_line_is_an_error", placeholder() + "(0, a, 1)\n(1, b\n", false, 1, 0, 3},
      {"malformed_before_the_cut", placeholder() + "(0 a 1)\n(1, b", false, 0, 0, 2},
      {"header_line_needs_no_newline", "des(0, 0, 1)", true, 0, 0, 0},
      {"cut_file_with_header_still_mismatches",
       "des(0, 2, 3)\n" + std::string(24, ' ') + "\n(0, a, 1)\n(1, b, 2", true, 1, 4, 3},
  };
  for (const TornCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    AutReadOptions options;
    options.allowMissingHeader = true;
    options.checkCounts = c.checkCounts;
    Aut aut;
    const Problem p = readAut(in, aut, options);
    EXPECT_EQ(p.line, c.problemLine) << p.message;
    EXPECT_EQ(aut.transitions.size(), c.records);
    EXPECT_EQ(aut.tornLine, c.torn);
  }
}

// Each side reader gives the number of the dropped line through its last argument, which callers
// may leave out. Dropping a line is no problem, so found() stays false while the records are one
// short.
TEST(TornLines, SideFiles) {
  std::size_t torn = 0;
  std::map<StateId, std::string> texts;
  std::istringstream states("0 : a,\n1 : b,\n2 : c");
  EXPECT_FALSE(readStates(states, texts, &torn).found());
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_EQ(torn, 3u);

  std::vector<DeadlockRecord> deadlocks;
  std::istringstream dl("4\n5 || 0, ");
  EXPECT_FALSE(readDeadlocks(dl, deadlocks, &torn).found());
  EXPECT_EQ(deadlocks.size(), 1u);
  EXPECT_EQ(torn, 2u);

  std::vector<PrunedRecord> pruned;
  std::istringstream pr(" :: top/a[[PRUNE]]\n :: top/b[[PRU");
  EXPECT_FALSE(readPruned(pr, pruned, &torn).found());
  EXPECT_EQ(pruned.size(), 1u);
  EXPECT_EQ(torn, 2u);

  // A whole line that is malformed is still an error.
  std::istringstream bad("0 : a\nbroken\n1 : b");
  // The first read left states 0 and 1 here, and a state given twice is an error.
  texts.clear();
  const Problem p = readStates(bad, texts, &torn);
  EXPECT_EQ(p.line, 2u);
}

// The reader keeps counts only: the records go to the caller one by one.
TEST(AutReaderStreams, CountsWithoutKeepingRecords) {
  // The largest number named is 7, so the count is 8 although the records name only the states 0,
  // 1, 3 and 7.
  std::istringstream in(placeholder() + "(0, a, 1)\n(1, b, 7)\n(7, c, 0)\n(0, d, 3)\n");
  AutReadOptions options;
  options.allowMissingHeader = true;
  AutReader reader(in, options);
  ASSERT_TRUE(reader.start());
  Transition t;
  std::size_t n = 0;
  while (reader.next(t)) ++n;
  EXPECT_FALSE(reader.problem().found());
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(reader.summary().records, 4u);
  EXPECT_EQ(reader.summary().recordStates, 8u);
  EXPECT_TRUE(reader.summary().transitions.empty());
  EXPECT_EQ(reader.summary().stateCount(), 8u);
}

// A two-line file whose header claims 10^12 states used to become a graph of 10^12 nodes.
TEST(DrawnStates, HeaderCountAloneDrawsNothing) {
  Exploration ex;
  std::istringstream in("des(0, 1, 1000000000000)\n(0, a, 1)\n");
  ASSERT_FALSE(readAut(in, ex.aut, AutReadOptions()).found());
  // The one record names 0 and 1, and these are drawn; the header's 10^12 does not enter.
  EXPECT_EQ(drawnStates(ex), (std::vector<StateId>{0, 1}));
  std::ostringstream dot;
  writeDot(dot, ex, DotOptions());
  EXPECT_NE(dot.str().find("2 states, 1 transition\""), std::string::npos) << dot.str();
  EXPECT_LT(dot.str().size(), 1000u);
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X in place, so this must be a writable array.
    char pattern[] = "/tmp/tools-endings.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mDir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = mDir + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  std::string mDir;
};

// Refused from the header, or as soon as the records pass the limit: the malformed line after
// them is never reached.
TEST_F(Folder, TooManyStatesBeforeTheRecordsAreRead) {
  const std::string headed = write("headed.aut", "des(0, 2, 1000)\n(0, a, 1)\n(broken\n");
  Exploration ex;
  std::string error;
  // 1000 is over the limit of 10, so loading stops at the header: its count can still be asked
  // for, but no record is kept.
  EXPECT_EQ(loadExploration(headed, ex, error, 10), LoadStatus::TOO_MANY_STATES);
  EXPECT_EQ(ex.aut.stateCount(), 1000u);
  EXPECT_TRUE(ex.aut.transitions.empty());
  EXPECT_EQ(loadExploration(headed, ex, error, 0), LoadStatus::FAILED);
  EXPECT_EQ(error, headed + ":3: expected a transition record (source, label, target)");

  std::string records;
  // Record i leads from i to i + 1, so after k records k + 1 states are named. With a limit of 5
  // the fifth record, (4, a, 5), names the sixth state and stops the load; that record is still
  // kept, hence 6 states and 5 transitions.
  for (int i = 0; i < 20; ++i)
    records += "(" + std::to_string(i) + ", a, " + std::to_string(i + 1) + ")\n";
  const std::string open = write("open.aut", placeholder() + records + "(broken\n");
  EXPECT_EQ(loadExploration(open, ex, error, 5), LoadStatus::TOO_MANY_STATES);
  EXPECT_EQ(ex.aut.stateCount(), 6u);
  EXPECT_EQ(ex.aut.transitions.size(), 5u);
}

TEST_F(Folder, TornLinesOfEveryFileAreWarnedOf) {
  write("run.aut", placeholder() + "(0, a, 1)\n(1, b, 2)\n(2, c");
  write("run.state", "0 : x\n1 : y\n2 : z\n3 :");
  write("run.deadlock", "2\n3");
  Exploration ex;
  std::string error;
  // The base name alone finds run.aut and its side files. A dropped last line gives a warning, not
  // a failed load.
  ASSERT_EQ(loadExploration(mDir + "/run", ex, error), LoadStatus::OK) << error;
  EXPECT_EQ(ex.aut.transitions.size(), 2u);
  EXPECT_EQ(ex.warnings,
            (std::vector<std::string>{
                mDir + "/run.aut:4: the last line has no newline (the run was cut short): dropped",
                mDir + "/run.state:4: the last line has no newline (the run was cut short): dropped",
                mDir +
                    "/run.deadlock:2: the last line has no newline (the run was cut short): "
                    "dropped"}));
  EXPECT_EQ(ex.deadlocks, (std::set<StateId>{2}));
}

TEST_F(Folder, CannotOpenSaysWhy) {
  ::mkdir((mDir + "/folder.aut").c_str(), 0755);
  // Opening a directory read-only succeeds on Linux and only the reading fails, so the folder case
  // needs more than a look at the open call.
  struct {
    std::string path;
    const char* reason;
  } cases[] = {{mDir + "/missing.aut", "No such file or directory"},
               {mDir + "/folder.aut", "Is a directory"},
               {mDir + "/missing/x.aut", "No such file or directory"}};
  for (const auto& c : cases) {
    std::ifstream in;
    std::string error;
    EXPECT_FALSE(openInput(c.path, in, error));
    EXPECT_EQ(error, c.path + ": cannot open: " + c.reason);
  }
  // A side file that is there but cannot be read is not taken for an absent one.
  write("run.aut", placeholder() + "(0, a, 1)\n");
  ::mkdir((mDir + "/run.state").c_str(), 0755);
  Exploration ex;
  std::string error;
  EXPECT_EQ(loadExploration(mDir + "/run", ex, error), LoadStatus::FAILED);
  EXPECT_EQ(error, mDir + "/run.state: cannot open: Is a directory");
}

TEST_F(Folder, BaseNameOrFileName) {
  // Must exist: a name without the .aut ending is taken as it stands only when such a file is
  // there. The folder itself exists too but is no file, so it gets the ending.
  write("plain", "x");
  struct {
    std::string given, aut, base;
  } cases[] = {{mDir + "/run.aut", mDir + "/run.aut", mDir + "/run"},
               {mDir + "/run", mDir + "/run.aut", mDir + "/run"},
               {mDir + "/plain", mDir + "/plain", mDir + "/plain"},
               {mDir, mDir + ".aut", mDir}};
  for (const auto& c : cases) {
    std::string aut, base;
    resolveAutPath(c.given, aut, base);
    EXPECT_EQ(aut, c.aut) << c.given;
    EXPECT_EQ(base, c.base) << c.given;
  }
}

TEST_F(Folder, FailedWritesSayWhy) {
  {
    Output out("/dev/full");
    ASSERT_TRUE(out.opened());
    // Two bytes stay in the buffer, so the device's refusal shows only in close().
    out.stream() << "x\n";
    std::string message;
    EXPECT_FALSE(out.close(message));
    EXPECT_EQ(message, "/dev/full: cannot write: No space left on device");
  }
  {
    Output out(mDir + "/missing/x.dot");
    EXPECT_FALSE(out.opened());
    std::string message;
    EXPECT_FALSE(out.close(message));
    EXPECT_EQ(message, mDir + "/missing/x.dot: cannot open for writing: No such file or directory");
  }
  {
    Output out(mDir + "/fine.dot");
    // More than three fills of the 65536-byte buffer: 196608 bytes go out on the way and the last
    // 3392 in close().
    out.stream() << std::string(200000, 'a');
    std::string message;
    EXPECT_TRUE(out.close(message)) << message;
    std::ifstream back(mDir + "/fine.dot");
    std::string text((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.size(), 200000u);
  }
}

}  // namespace

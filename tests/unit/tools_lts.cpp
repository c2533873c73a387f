// Reading exploration files and answering path questions, as the companion tools do.
#include <gtest/gtest.h>

#include <sstream>

#include "lts.hpp"

using namespace qunlts;

namespace {

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// The engine's layout: header, the rest of the 38-byte placeholder, then the records.
std::string engineAut(const std::string& header, const std::string& records) {
  return header + "\n" + spaces(37 - (header.size() + 1)) + "\n" + records;
}

struct AutCase {
  const char* name;
  std::string text;
  bool check;   // the consistency check (blank lines only as the placeholder remainder)
  bool strict;  // the strict form is required
  bool allowMissingHeader;
  std::size_t line;      // 0: no problem expected
  const char* message;   // part of the expected message
  std::size_t records;   // when no problem
};

class ReadAut : public ::testing::TestWithParam<AutCase> {};

TEST_P(ReadAut, FirstProblemAndItsLine) {
  const AutCase& c = GetParam();
  std::istringstream in(c.text);
  AutReadOptions o;
  o.allowBlankLines = !c.check;
  o.strict = c.strict;
  o.allowMissingHeader = c.allowMissingHeader;
  Aut aut;
  Problem p = readAut(in, aut, o);
  if (c.line == 0) {
    EXPECT_FALSE(p.found()) << p.line << ": " << p.message;
    EXPECT_EQ(aut.transitions.size(), c.records);
  } else {
    ASSERT_TRUE(p.found());
    EXPECT_EQ(p.line, c.line);
    EXPECT_NE(p.message.find(c.message), std::string::npos) << p.message;
  }
}

const std::string kTwo = "(0, top/go/a:p|b:q, 1)\n(1, top/back/a:r, 0)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAut,
    ::testing::Values(
        AutCase{"engine_form", engineAut("des(0, 2, 2)", kTwo), true, false, false, 0, "", 2},
        AutCase{"strict_form", "des (0, 2, 2)\n(0, \"top/go/a:p|b:q\", 1)\n(1, \"x\", 0)\n", true,
                true, false, 0, "", 2},
        AutCase{"strict_rejects_engine_header", engineAut("des(0, 2, 2)", kTwo), true, true,
                false, 1, "strict", 0},
        AutCase{"strict_rejects_unquoted", "des (0, 1, 2)\n(0, a, 1)\n", true, true, false, 2,
                "not quoted", 0},
        AutCase{"placeholder_only", spaces(37) + "\n" + kTwo, true, false, false, 1,
                "did not finish", 0},
        AutCase{"placeholder_allowed", spaces(37) + "\n" + kTwo, false, false, true, 0, "", 2},
        AutCase{"empty_file", "", true, false, false, 1, "empty", 0},
        AutCase{"bad_header", "des 0, 2, 2\n", true, false, false, 1, "malformed header", 0},
        AutCase{"more_records_than_header", engineAut("des(0, 1, 2)", kTwo), true, false, false,
                4, "more transitions than the 1", 0},
        AutCase{"fewer_records_than_header", engineAut("des(0, 3, 2)", kTwo), true, false, false,
                4, "ends after 2 transitions", 0},
        AutCase{"target_beyond_count", engineAut("des(0, 2, 1)", kTwo), true, false, false, 3,
                "state 1 is not below the state count 1", 0},
        AutCase{"initial_beyond_count", "des(0, 0, 0)\n", true, false, false, 1, "initial", 0},
        AutCase{"blank_line_in_check", engineAut("des(0, 2, 2)", "(0, a, 1)\n\n(1, b, 0)\n"), true,
                false, false, 4, "blank", 0},
        AutCase{"blank_line_when_reading",
                engineAut("des(0, 2, 2)", "(0, a, 1)\n   \n(1, b, 0)\n"), false, false, false, 0,
                "", 2},
        AutCase{"record_without_label", engineAut("des(0, 1, 2)", "(0, 1)\n"), true, false, false,
                3, "expected a transition record", 0},
        AutCase{"record_without_parenthesis", engineAut("des(0, 1, 2)", "0, a, 1\n"), true, false,
                false, 3, "expected a transition record", 0},
        AutCase{"source_not_a_number", engineAut("des(0, 1, 2)", "(x, a, 1)\n"), true, false,
                false, 3, "source", 0},
        AutCase{"negative_target", engineAut("des(0, 1, 2)", "(0, a, -1)\n"), true, false, false,
                3, "target", 0},
        AutCase{"crlf_lines", "des (0, 1, 2)\r\n(0, \"a\", 1)\r\n", true, true, false, 0, "", 1}),
    [](const ::testing::TestParamInfo<AutCase>& i) { return std::string(i.param.name); });

// A label is all the text between the source's comma and the target's, so commas and parentheses
// inside it stay. It may be empty, and quotes around it are taken off and remembered in quoted.
TEST(ParseTransition, LabelsKeepTheirCharacters) {
  struct {
    const char* line;
    const char* label;
    bool quoted;
  } cases[] = {
      {"(12, a/b/p, 13)", "a/b/p", false},
      {"(0, top/c/|B:q|D:r, 1)", "top/c/|B:q|D:r", false},
      {"(0, , 1)", "", false},
      {"(0, \"a, b\", 1)", "a, b", true},
      {"(0, a (x), 1)", "a (x)", false},
  };
  for (const auto& c : cases) {
    Transition t;
    EXPECT_EQ(parseTransition(c.line, t), "") << c.line;
    EXPECT_EQ(t.label, c.label) << c.line;
    EXPECT_EQ(t.quoted, c.quoted) << c.line;
  }
  Transition t;
  ASSERT_EQ(parseTransition("(12, a/b/p, 13)", t), "");
  EXPECT_EQ(t.source, 12u);
  EXPECT_EQ(t.target, 13u);
}

TEST(StrictForm, RoundTripsAndRefusesQuotes) {
  Aut aut;
  std::istringstream in(engineAut("des(0, 2, 2)", kTwo));
  ASSERT_FALSE(readAut(in, aut, AutReadOptions()).found());
  std::ostringstream out;
  ASSERT_FALSE(writeStrictAut(out, aut, 2, 2).found());
  EXPECT_EQ(out.str(), "des (0, 2, 2)\n(0, \"top/go/a:p|b:q\", 1)\n(1, \"top/back/a:r\", 0)\n");

  AutReadOptions strict;
  strict.strict = true;
  strict.allowBlankLines = false;
  Aut again;
  std::istringstream back(out.str());
  ASSERT_FALSE(readAut(back, again, strict).found());
  ASSERT_EQ(again.transitions.size(), 2u);
  EXPECT_EQ(again.transitions[0].label, "top/go/a:p|b:q");

  aut.transitions[1].label = "say \"hi\"";
  std::ostringstream refused;
  Problem p = writeStrictAut(refused, aut, 2, 2);
  EXPECT_TRUE(p.found());
  // The fault names the line the transition was read from: after the header on 1 and the blanks on
  // 2, the second record stood on 4. A refusal leaves the output empty, even though the first
  // label could be written.
  EXPECT_EQ(p.line, 4u);
  EXPECT_TRUE(refused.str().empty());
}

TEST(SideFiles, RecordFormsOfBothTraversals) {
  std::vector<DeadlockRecord> d;
  // Depth-first records give the state and, after two bars, the path; breadth-first ones hold the
  // state alone. A deadlock's path ends with the deadlocked state itself, as 0, 2, 4 does for
  // state 4.
  std::istringstream dl("4 || 0, 2, 4,  :: [[NULL]]\n0 || 0,  :: [[NULL]]\n4\n");
  ASSERT_FALSE(readDeadlocks(dl, d).found());
  ASSERT_EQ(d.size(), 3u);
  EXPECT_TRUE(d[0].depthFirst);
  EXPECT_EQ(d[0].state, 4u);
  EXPECT_EQ(d[0].path, (std::vector<StateId>{0, 2, 4}));
  EXPECT_EQ(d[1].path, (std::vector<StateId>{0}));
  EXPECT_FALSE(d[2].depthFirst);
  EXPECT_EQ(d[2].state, 4u);

  std::vector<PrunedRecord> p;
  // A breadth-first pruned record has no state number at all, only the text after the colons, so
  // its state has to be found later from the label. Unlike a deadlock's, the path here stops
  // before the pruned state: 0, 3 for state 7. It may also be empty.
  std::istringstream pr(
      "7 || 0, 3,  :: top/go/a:p[[PRUNE]]\n :: top/go/a:p[[PRUNE]]\n5 ||  :: x[[a PRUNE]]\n");
  ASSERT_FALSE(readPruned(pr, p).found());
  ASSERT_EQ(p.size(), 3u);
  EXPECT_TRUE(p[2].depthFirst);
  EXPECT_EQ(p[2].state, 5u);
  EXPECT_TRUE(p[2].path.empty());
  EXPECT_EQ(p[2].rest, "x[[a PRUNE]]");
  EXPECT_TRUE(p[0].depthFirst);
  EXPECT_EQ(p[0].state, 7u);
  EXPECT_EQ(p[0].path, (std::vector<StateId>{0, 3}));
  EXPECT_EQ(p[0].rest, "top/go/a:p[[PRUNE]]");
  EXPECT_FALSE(p[1].depthFirst);
  EXPECT_EQ(p[1].rest, "top/go/a:p[[PRUNE]]");

  std::map<StateId, std::string> texts;
  // The first separator splits number from text, so 2 : a : b keeps the second one as text, and an
  // empty text is allowed.
  std::istringstream st("0 : T,F,,5\n1 : \n2 : a : b\n");
  ASSERT_FALSE(readStates(st, texts).found());
  EXPECT_EQ(texts[0], "T,F,,5");
  EXPECT_EQ(texts[1], "");
  EXPECT_EQ(texts[2], "a : b");

  struct {
    const char* what;
    std::string text;
    std::size_t line;
  } bad[] = {{"deadlock", "3\nthree\n", 2}, {"pruned", "top/go[[PRUNE]]\n", 1},
             {"state", "0 : a\n0 : b\n", 2}, {"state", "0: a\n", 1}};
  for (const auto& b : bad) {
    std::istringstream in(b.text);
    Problem q;
    std::string w = b.what;
    if (w == "deadlock") {
      std::vector<DeadlockRecord> r;
      q = readDeadlocks(in, r);
    } else if (w == "pruned") {
      std::vector<PrunedRecord> r;
      q = readPruned(in, r);
    } else {
      std::map<StateId, std::string> r;
      q = readStates(in, r);
    }
    EXPECT_TRUE(q.found()) << b.text;
    EXPECT_EQ(q.line, b.line) << b.text;
  }
}

// Builds in memory what loading a file and its side files gives. An empty text yields no records
// of its kind.
Exploration fromText(const std::string& aut, const std::string& states,
                     const std::string& deadlocks = "", const std::string& pruned = "") {
  Exploration ex;
  std::istringstream a(aut), s(states), d(deadlocks), p(pruned);
  AutReadOptions o;
  o.allowMissingHeader = true;
  EXPECT_FALSE(readAut(a, ex.aut, o).found());
  EXPECT_FALSE(readStates(s, ex.stateText).found());
  EXPECT_FALSE(readDeadlocks(d, ex.deadlockRecords).found());
  EXPECT_FALSE(readPruned(p, ex.prunedRecords).found());
  // readStates is handed the map alone, so the flag is set here; without texts no error state can
  // be told.
  ex.hasStates = !states.empty();
  // Must come last: it matches the records read above against the transitions and texts.
  resolveMarks(ex);
  return ex;
}

TEST(ResolveMarks, BreadthFirstPrunedRecordsFindTheirStates) {
  // State 1 is reached by c1 and expanded; state 3, reached by c1 as well, was pruned. The
  // record's label alone is ambiguous: only the unexpanded state can be the pruned one.
  Exploration ex = fromText(
      engineAut("des(0, 4, 4)", "(0, top/c1/a:p, 1)\n(0, top/c2/b:q, 2)\n(1, top/c1/a:p, 3)\n"
                                "(2, top/c2/b:q, 0)\n"),
      "0 : a0,\n1 : a1,\n2 : a2,\n", "", " :: top/c1/a:p[[PRUNE]]\n");
  // Targets of top/c1/a:p are 1 and 3. State 1 has an outgoing record and a text, 3 has neither,
  // so 3 gets the mark.
  EXPECT_EQ(ex.pruned, (std::set<StateId>{3}));
  EXPECT_TRUE(ex.notes.empty());
  EXPECT_FALSE(ex.errorState);

  Exploration lost = fromText(engineAut("des(0, 1, 2)", "(0, top/c1/a:p, 1)\n"), "0 : a\n1 : b\n",
                              "", " :: top/zz/a:p[[PRUNE]]\n");
  EXPECT_TRUE(lost.pruned.empty());
  EXPECT_EQ(lost.notes.size(), 1u);
}

TEST(ResolveMarks, ErrorStateIsTheLastTargetWhenItsTextSaysSo) {
  // Only the target of the last record is a candidate, or the initial state when there are no
  // records. PRUNE in its text outweighs ERROR, and without texts nothing is marked.
  struct {
    const char* name;
    std::string records;
    std::string states;
    bool error;
    StateId at;
  } cases[] = {
      {"error_text", "(0, a, 1)\n(1, b, 2)\n", "0 : x\n1 : y\n2 : ERROR,\n", true, 2},
      {"prune_wins", "(0, a, 1)\n(1, b, 2)\n", "0 : x\n1 : y\n2 : PRUNE ERROR\n", false, 0},
      {"not_last", "(0, a, 1)\n(1, b, 2)\n", "0 : x\n1 : ERROR\n2 : z\n", false, 0},
      {"no_texts", "(0, a, 1)\n(1, b, 2)\n", "", false, 0},
      {"initial_is_error", "", "0 : ERROR\n", true, 0},
  };
  for (const auto& c : cases) {
    std::size_t n = 0;
    for (char ch : c.records) n += ch == '\n';
    // The records form a chain, so n of them make n + 1 states; none at all gives des(0, 0, 1).
    std::string header = "des(0, " + std::to_string(n) + ", " + std::to_string(n + 1) + ")";
    Exploration ex = fromText(engineAut(header, c.records), c.states);
    EXPECT_EQ(bool(ex.errorState), c.error) << c.name;
    if (c.error && ex.errorState) {
      EXPECT_EQ(*ex.errorState, c.at) << c.name;
    }
  }
}

TEST(PathTree, ShortestPathsFollowFileOrderOnTies) {
  // Length is counted in transitions: state 3 takes three steps through a, b, c but one through d,
  // and state 4 two through d, e but one through f.
  Aut aut;
  std::istringstream in(engineAut("des(0, 6, 6)",
                                  "(0, a, 1)\n(1, b, 2)\n(2, c, 3)\n(0, d, 3)\n(3, e, 4)\n"
                                  "(0, f, 4)\n"));
  ASSERT_FALSE(readAut(in, aut, AutReadOptions()).found());
  PathTree tree(aut);
  auto labels = [&](StateId s) {
    std::string r;
    // pathTo gives indices into aut.transitions, in order from the initial state.
    for (std::size_t i : tree.pathTo(s)) r += aut.transitions[i].label;
    return r;
  };
  EXPECT_EQ(labels(0), "");
  EXPECT_EQ(labels(2), "ab");
  EXPECT_EQ(labels(3), "d");
  EXPECT_EQ(labels(4), "f");
  EXPECT_TRUE(tree.reachable(4));
  EXPECT_FALSE(tree.reachable(5));  // numbered, but no record leads to it
  EXPECT_FALSE(tree.reachable(99));
  // The path is empty for the initial state as well, so reachable() is what tells the two apart.
  EXPECT_TRUE(tree.pathTo(5).empty());
}

// The connector is the part between the first two slashes. With fewer than two slashes, as in a/b,
// the label comes back whole.
TEST(Labels, ShortFormIsTheConnectorName) {
  EXPECT_EQ(shortLabel("top/go/a:p|b:q"), "go");
  EXPECT_EQ(shortLabel("top/c/|B:q|D:r"), "c");
  EXPECT_EQ(shortLabel("top/c/"), "c");
  EXPECT_EQ(shortLabel(""), "");
  EXPECT_EQ(shortLabel("plain"), "plain");
  EXPECT_EQ(shortLabel("a/b"), "a/b");
  EXPECT_EQ(dotEscape("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(Dot, MarksStatesAndTheErrorPath) {
  // State 1 branches to 2, 3 and 4, one for each kind of end: 2 has a deadlock record, 3 a pruned
  // one, and 4 is the last target with ERROR in its text.
  Exploration ex = fromText(
      engineAut("des(0, 4, 5)", "(0, top/c2/b:r, 1)\n(1, top/c4/b:t, 2)\n(1, top/c5/a:q, 3)\n"
                                "(1, top/c3/a:p, 4)\n"),
      "0 : a0,b0,\n1 : a0,b1,\n2 : a0,b2,\n3 : PRUNE,b1,\n4 : ERROR,b1,\n",
      "2 || 0, 1, 2,  :: [[NULL]]\n", "3 || 0, 1,  :: top/c5/a:q[[PRUNE,]]\n");
  ASSERT_TRUE(ex.errorState);
  std::ostringstream out;
  DotOptions o;
  o.shortLabels = true;
  o.title = "m\"x";
  writeDot(out, ex, o);
  std::string dot = out.str();
  // Gives the drawn line that starts with this text, or an empty string. The match begins with a
  // newline and two blanks of indent, and at + 3 steps over them.
  auto lineOf = [&](const std::string& start) {
    std::size_t at = dot.find("\n  " + start);
    if (at == std::string::npos) return std::string();
    return dot.substr(at + 3, dot.find('\n', at + 1) - at - 3);
  };
  EXPECT_NE(lineOf("\"0\" [").find("class=\"initial\""), std::string::npos);
  EXPECT_NE(lineOf("\"2\" [").find("class=\"deadlock\""), std::string::npos);
  EXPECT_NE(lineOf("\"3\" [").find("class=\"pruned\""), std::string::npos);
  EXPECT_NE(lineOf("\"4\" [").find("class=\"error\""), std::string::npos);
  EXPECT_EQ(lineOf("\"1\" [").find("class="), std::string::npos);
  EXPECT_NE(lineOf("\"0\" -> \"1\"").find("errorpath"), std::string::npos);
  EXPECT_NE(lineOf("\"1\" -> \"4\"").find("errorpath"), std::string::npos);
  EXPECT_EQ(lineOf("\"1\" -> \"2\"").find("errorpath"), std::string::npos);
  EXPECT_NE(lineOf("\"1\" -> \"4\"").find("label=\"c3\", tooltip=\"top/c3/a:p\""),
            std::string::npos);
  EXPECT_EQ(dot.compare(0, 16, "digraph \"m\\\"x\" {"), 0);
}

}  // namespace

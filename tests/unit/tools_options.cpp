// The companion tools' command lines, read by getopt_long as the engine reads its own: long
// options cut to any unambiguous prefix, values inline or as the next word, operands anywhere.
// The hand-written parser that came before took only whole names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli.hpp"

namespace {

using qunlts::OptionParser;

enum { SVG = 256, SHORT_LABELS, STATE_LABELS, MAX_STATES, TO };

// Each step as text: "code=value", "file=value" for an operand, "fault: message".
std::string parse(std::vector<std::string> words) {
  words.insert(words.begin(), "qun-lts2dot");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  OptionParser parser(static_cast<int>(words.size()), argv.data(),
                      {{"output", 'o', "a file name", 'o'},
                       {"svg", 0, nullptr, SVG},
                       {"short-labels", 0, nullptr, SHORT_LABELS},
                       {"state-labels", 0, nullptr, STATE_LABELS},
                       {"max-states", 0, "a number", MAX_STATES},
                       {"to", 0, "a state number", TO},
                       {"help", 'h', nullptr, 'h'}});
  std::string steps;
  for (int c; (c = parser.next()) != OptionParser::END;) {
    if (!steps.empty()) steps += " ";
    if (c == OptionParser::FAULT) return steps + "fault: " + parser.message();
    if (c == OptionParser::OPERAND)
      steps += "file=" + parser.value();
    else
      steps += parser.written() + (parser.value().empty() ? "" : "=" + parser.value());
  }
  return steps;
}

TEST(ToolOptions, GetoptRules) {
  struct {
    std::vector<std::string> words;
    const char* steps;
  } cases[] = {
      {{"run.aut", "--svg"}, "file=run.aut --svg"},
      {{"--sv", "run"}, "--svg file=run"},
      {{"--sh", "--st", "run"}, "--short-labels --state-labels file=run"},
      {{"--max=7", "--max-states", "8", "x"}, "--max-states=7 --max-states=8 file=x"},
      {{"-o", "a.dot", "-oa.dot", "--out=b", "--output", "c"},
       "-o=a.dot -o=a.dot --output=b --output=c"},
      {{"run", "--", "--svg", "-"}, "file=run file=--svg file=-"},
      {{"-", "--to=0"}, "file=- --to=0"},
      {{"-h"}, "-h"},
      {{"--he"}, "--help"},
      {{"--s", "run"}, "fault: option --s is ambiguous: --svg, --short-labels, --state-labels"},
      {{"--bogus"}, "fault: unknown option --bogus"},
      {{"--bogus=3"}, "fault: unknown option --bogus"},
      {{"-x"}, "fault: unknown option -x"},
      {{"--svg=yes"}, "fault: option --svg takes no value"},
      {{"run", "--max-states"}, "file=run fault: option --max-states needs a number"},
      {{"-o"}, "fault: option -o needs a file name"},
      {{"--ou"}, "fault: option --output needs a file name"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    EXPECT_EQ(parse(c.words), c.steps) << shown;
  }
}

// Operands stay in place whatever the environment says: the command line alone decides.
TEST(ToolOptions, OperandsInPlaceUnderPosixlyCorrect) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  const std::string got = parse({"run", "--svg", "-o", "x"});
  ::unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(got, "file=run --svg -o=x");
}

// A parser may follow another in the same process (the tests do): each starts afresh.
TEST(ToolOptions, EachParserStartsAfresh) {
  EXPECT_EQ(parse({"--svg", "-o"}), "--svg fault: option -o needs a file name");
  EXPECT_EQ(parse({"a", "b"}), "file=a file=b");
}

}  // namespace

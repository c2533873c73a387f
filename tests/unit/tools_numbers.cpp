// The companion tools' reading of transition files whose numbers are far beyond the records:
// a header that claims more states than memory holds, state numbers up to the largest 64-bit
// value. Paths are found through the records alone, and no count wraps around.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lts.hpp"

namespace {

using qunlts::Aut;
using qunlts::AutReadOptions;
using qunlts::PathTree;
using qunlts::StateId;

constexpr StateId kLargest = 18446744073709551615ull;

Aut read(const std::string& text) {
  std::istringstream in(text);
  Aut aut;
  AutReadOptions options;
  options.allowMissingHeader = true;
  const qunlts::Problem p = qunlts::readAut(in, aut, options);
  EXPECT_FALSE(p.found()) << p.message << " at line " << p.line;
  return aut;
}

std::string placeholder() { return std::string(37, ' ') + "\n"; }

}  // namespace

TEST(ToolsNumbers, PathsThroughFarNumbers) {
  struct Case {
    const char* what;
    std::string file;
    StateId to;
    std::vector<size_t> path;  // transition indices; empty and unreachable when !reachable
    bool reachable;
  };
  const std::vector<Case> cases = {
      {"header beyond memory",
       "des(0, 2, 99999999999999)\n" + std::string(11, ' ') + "\n" +
           "(0, a, 1)\n(1, b, 99999999999998)\n",
       99999999999998ull,
       {0, 1},
       true},
      {"largest number as target",
       placeholder() + "(0, a, 18446744073709551615)\n",
       kLargest,
       {0},
       true},
      {"largest number as source", placeholder() + "(18446744073709551615, a, 0)\n", 0, {}, true},
      {"from the largest number onwards",
       placeholder() + "(0, a, 18446744073709551615)\n(18446744073709551615, b, 7)\n",
       7,
       {0, 1},
       true},
      {"unrecorded far state", placeholder() + "(0, a, 5000000000)\n", 4999999999ull, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Aut aut = read(c.file);
    PathTree tree(aut);
    EXPECT_EQ(tree.reachable(c.to), c.reachable);
    EXPECT_EQ(tree.pathTo(c.to), c.path);
  }
}

TEST(ToolsNumbers, CountOfAnUnfinishedFileDoesNotWrap) {
  EXPECT_EQ(read(placeholder() + "(0, a, 18446744073709551615)\n").stateCount(), kLargest);
  EXPECT_EQ(read(placeholder() + "(18446744073709551615, a, 3)\n").stateCount(), kLargest);
  EXPECT_EQ(read(placeholder() + "(0, a, 41)\n").stateCount(), 42u);
}

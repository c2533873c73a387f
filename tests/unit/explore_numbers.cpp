// State and transition numbers at the bounds of their types, without exploring billions of
// states: the counters are set near the bounds and driven from there. Below 2^31 every byte
// is as before; above it numbers are printed unsigned, the transition count is 64-bit, and
// once no number is left a successor is neither counted nor numbered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "component.hpp"
#include "internal/decimal.hpp"
#include "internal/expansion-step.hpp"
#include "internal/explore-output.hpp"
#include "internal/state-store.hpp"
#include "record-files.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

using explore::Counters;

using record_files::contents;
using record_files::Files;

struct HeaderCase {
  uint64_t transitions;
  uint32_t states;
  const char* header;
};

TEST(ExploreNumbers, HeaderCountsAreUnsignedAndFitThePlaceholder) {
  const HeaderCase cases[] = {
      {2147483647u, 2147483647u, "des(0, 2147483647, 2147483647)\n      \n"},
      {2147483648u, 2147483648u, "des(0, 2147483648, 2147483648)\n      \n"},
      {4294967301ull, 4294967295u, "des(0, 4294967301, 4294967295)\n      \n"},
      // The largest counts: the header fills the placeholder line exactly.
      {Counters::TRANSITIONS, Counters::STATE_NUMBERS, "des(0, 99999999999999999, 4294967295)\n"},
  };
  for (const HeaderCase& c : cases) {
    Compound top("top", nullptr);
    Scheduler s(&top, 0, false, 0, 0, 0);
    Files files(s);
    explore::RecordWriter writer(s);
    writer.placeholder();
    writer.transitionRecord(0, "l", 0);
    Counters counters;
    counters.totalTrans = c.transitions;
    counters.totalNodes = c.states;
    writer.header(counters);
    EXPECT_EQ(std::string(c.header) + "(0, l, 0)\n", contents(files.aut)) << c.header;
  }
}

TEST(ExploreNumbers, RecordsPrintStateNumbersPast2To31Unsigned) {
  Compound top("top", nullptr);
  Scheduler s(&top, 0, false, 0, 0, 0);
  Files files(s);
  explore::RecordWriter writer(s);
  Leaf leaf(new Atomleaf("x"));
  writer.transitionRecord(2147483647u, "top/p/a:p", 2147483648u);
  writer.transitionRecord(4294967294u, "top/p/a:p", 0);
  writer.stateRecord(3000000000u, &leaf);
  writer.breadthFirstDeadlock(2147483648u);
  path_list path;
  path.push_front(path_desc(0, 0));
  path.push_front(path_desc(4000000000u, 0));
  writer.depthFirstDeadlock(4000000000u, path);
  writer.successorRecords(0, "top/p/a:p", 4294967294u, &leaf, &leaf, &path);
  writer.flush();
  EXPECT_EQ("(2147483647, top/p/a:p, 2147483648)\n(4294967294, top/p/a:p, 0)\n"
            "(0, top/p/a:p, 4294967294)\n",
            contents(files.aut));
  EXPECT_EQ("3000000000 : x\n4294967294 : x\n", contents(files.state));
  EXPECT_EQ("2147483648\n4000000000 || 0, 4000000000,  :: [[NULL]]\n", contents(files.deadlock));
  EXPECT_EQ("4294967294 || 0, 4000000000,  :: top/p/a:p[[NULL]]\n", contents(files.pruned));
}

// The formatter splits a number at 10^4 and 10^8 and takes each half two digits at a time:
// every length, both sides of every split and of every power of ten, and a spread of others,
// must read as printf writes them.
TEST(ExploreNumbers, DecimalsReadAsPrintfWritesThemAtEveryLength) {
  std::vector<uint32_t> numbers = {0, 4294967295u, 4294967294u, 4000000000u, 2147483648u};
  for (uint64_t p = 1; p <= 1000000000u; p *= 10)
    for (uint64_t v : {p - 1, p, p + 1, 2 * p - 1, 9 * p, 10 * p - 1})
      if (v <= UINT32_MAX) numbers.push_back(static_cast<uint32_t>(v));
  for (uint32_t v : {9999u, 10000u, 10099u, 10100u, 99990000u, 99999999u, 100000000u,
                     100009999u, 100010000u, 1000000099u, 4099990000u})
    numbers.push_back(v);
  for (uint32_t i = 0, v = 12345; i < 100000; ++i, v = v * 1664525u + 1013904223u)
    numbers.push_back(v >> (i % 32));
  std::string all, want;
  for (uint32_t u : numbers) {
    char got[16], printed[16];
    const size_t n = explore::decimal(got, u);
    std::snprintf(printed, sizeof printed, "%u", static_cast<unsigned>(u));
    ASSERT_EQ(std::string(printed), std::string(got, n)) << u;
    ASSERT_EQ(n, explore::digitCount(u)) << u;
    explore::appendDecimal(all, u);
    want += printed;
  }
  EXPECT_EQ(want, all);
}

// A kept number moved one up rolls its nines over and grows a digit, as a fresh formatting
// would write it; any other move formats it anew, and one past the largest does not wrap.
TEST(ExploreNumbers, KeptDecimalsStepAsTheyWouldBeWritten) {
  const struct {
    uint32_t from;
    std::vector<uint32_t> then;
  } cases[] = {
      {0, {1, 2, 9, 10, 11}},
      {8, {9, 10, 11, 99, 100, 101}},
      {99998, {99999, 100000, 100001, 5, 6, 4294967294u, 4294967295u, 0, 1}},
      {999999999u, {1000000000u, 1000000001u, 1000000000u}},
      {4294967295u, {0, 1}},
  };
  for (const auto& c : cases) {
    explore::KeptDecimal kept;
    kept.set(c.from);
    for (uint32_t u : c.then) {
      kept.set(u);
      char printed[16];
      std::snprintf(printed, sizeof printed, "%u", static_cast<unsigned>(u));
      ASSERT_EQ(u, kept.number) << c.from;
      ASSERT_EQ(std::string(printed), std::string(kept.digits, kept.length)) << c.from << " " << u;
    }
  }
}

struct BoundCase {
  const char* name;
  uint32_t states;       // the next state number
  uint64_t transitions;  // counted so far
};

// Two new successors from counters one short of a bound: the first is numbered and counted,
// the second is neither, and the counters stay at the bound.
TEST(ExploreNumbers, SuccessorsPastTheLastNumberAreNotNumbered) {
  const BoundCase cases[] = {
      {"state numbers", Counters::STATE_NUMBERS - 1, 7},
      {"transitions", 5, Counters::TRANSITIONS - 1},
      {"both", Counters::STATE_NUMBERS - 1, Counters::TRANSITIONS - 1},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    Compound top("top", nullptr);
    Scheduler s(&top, 0, false, 0, 0, 0);
    explore::StateStore store;
    Counters counters;
    explore::ExpansionStep step(s, store, counters);
    counters.totalNodes = c.states;
    counters.totalTrans = c.transitions;
    ASSERT_FALSE(counters.full());

    Leaf first(new Atomleaf("first"));
    const explore::Successor one = step.identify(&first);
    // As a driver does once the records are written.
    counters.counted(one.isNew, one.pruned);
    EXPECT_FALSE(one.unnumbered);
    EXPECT_TRUE(one.isNew);
    EXPECT_EQ(c.states, one.number);
    EXPECT_EQ(c.states + 1, counters.totalNodes);
    EXPECT_EQ(c.transitions + 1, counters.totalTrans);
    EXPECT_EQ(c.states, first.getIndex());

    // Full now, whether the successor is new or seen before.
    for (const char* text : {"second", "first"}) {
      Leaf next(new Atomleaf(text));
      EXPECT_TRUE(counters.full());
      const explore::Successor none = step.identify(&next);
      EXPECT_TRUE(none.unnumbered) << text;
      EXPECT_FALSE(none.isNew) << text;
      EXPECT_EQ(c.states + 1, counters.totalNodes);
      EXPECT_EQ(c.transitions + 1, counters.totalTrans);
    }
    EXPECT_EQ(1u, store.size());
  }
}

}  // namespace

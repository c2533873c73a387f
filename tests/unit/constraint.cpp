// Timing constraints: construction, index ranges, queries, printing and the set algebra on
// hand-checked cases.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "clock.hpp"
#include "constraint.hpp"
#include "constraint_fixtures.hpp"

using QUN::Time;
using namespace fixtures;

namespace {

// MIN and MAX stand for open ends. Shifting leaves them in place, so [MIN,MAX] moved by -7 is
// still [MIN,MAX].
const Time MIN = Time::MIN;
// As an answer from next() or the deadline queries, MAX also means that there is no such date.
const Time MAX = Time::MAX;

// Goes through operator<<, which writes words, milliseconds and dates on the display clock.
// describe() is used where a test needs the stored bounds and flags.
std::string print(const Constraint& c) {
  std::ostringstream os;
  os << c;
  return os.str();
}

TEST(Constraint, Construction) {
  SimuClock clock("c");
  const Constraint a(&clock, Time(1), Time(5), DELAYABLE);
  EXPECT_EQ(a.clock(), &clock);
  EXPECT_EQ(a.displayClock(), &clock);
  EXPECT_FALSE(a.domination());
  EXPECT_EQ(a.delay(), Time(0));
  EXPECT_EQ(describe(a), "[1,5]d");

  // The interval takes its bounds, then urgency, dominated and observable. describe() writes e for
  // eager, d for delayable, nothing for lazy, D for dominated and ~ for not observable.
  const Constraint b(Interval(Time(0), Time(2), EAGER, true, false));
  EXPECT_EQ(b.clock(), nullptr);
  EXPECT_EQ(b.displayClock(), nullptr);
  EXPECT_EQ(describe(b), "[0,2]eD~");

  Constraint c(a);
  c.setDomination(true);
  c.setDelay(Time(3));
  c.setDisplayClock(nullptr);
  // A copy takes over the domination flag, the delay and both clocks. The display clock is
  // separate from the clock: it can be null while the clock stays set.
  const Constraint d(c);
  EXPECT_TRUE(d.domination());
  EXPECT_EQ(d.delay(), Time(3));
  EXPECT_EQ(d.clock(), &clock);
  EXPECT_EQ(d.displayClock(), nullptr);
  EXPECT_EQ(describe(d), "[1,5]d");

  Constraint e = make({{0, 4}, {6, 9}});
  e.setDomination(true);
  e.setDelay(Time(7));
  // reset() goes back to the constraint that admits everything, one lazy [MIN,MAX], and drops flag
  // and delay. clear() is the opposite: no interval is left, so no date is admitted.
  e.reset();
  EXPECT_EQ(describe(e), "[MIN,MAX]");
  EXPECT_FALSE(e.domination());
  EXPECT_EQ(e.delay(), Time(0));
  e.clear();
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(e.size(), 0u);
}

TEST(Constraint, BuiltFromAnEmptyIntervalHoldsItAndFailsCheck) {
  // The lower bound is above the upper one. The constructor stores the interval as it is, unlike
  // insert(), which drops an empty one, so it is check() that reports it.
  const Constraint c(Interval(Time(5), Time(3), LAZY, false, true));
  EXPECT_EQ(c.size(), 1u);
  EXPECT_FALSE(c.check());
}

// Intervals must be non-empty, in rising order and disjoint. Bounds are inclusive whole dates, so
// [0,4] and [5,9] touch without overlap, while [0,4] and [4,9] share the date 4.
TEST(Constraint, CheckTestsTheRepresentationInvariant) {
  const struct {
    std::vector<Piece> pieces;
    bool valid;
  } cases[] = {
      {{}, true},
      {{{0, 4}, {5, 9}}, true},  // touching is allowed
      {{{kMin, 4}, {10, kMax}}, true},
      {{{0, 4}, {4, 9}}, false},
      {{{0, 10}, {5, 20}}, false},
      {{{5, 9}, {0, 4}}, false},
      {{{0, 4}, {9, 6}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(make(c.pieces).check(), c.valid) << describe(c.pieces);
}

TEST(Constraint, IndexRangeOperationsClampTheirRange) {
  TestConstraint c = make({{0, 1}, {3, 4}, {6, 7}});
  // The first index is above the last, so the range is empty and the call reports false without
  // changing anything.
  EXPECT_FALSE(c.setUrgency(2, 1, EAGER));
  // -5 is clamped to 0, which leaves exactly the first interval.
  EXPECT_TRUE(c.setUrgency(-5, 0, EAGER));
  // Raises urgency but never lowers it, in the order lazy, delayable, eager: the first interval
  // stays eager and the second goes from lazy to delayable.
  EXPECT_TRUE(c.setMaxUrgency(0, 1, DELAYABLE));
  EXPECT_EQ(describe(c), "[0,1]e [3,4]d [6,7]");
  EXPECT_TRUE(c.existUrgency(1, 99, DELAYABLE));
  EXPECT_FALSE(c.existUrgency(2, 99, DELAYABLE));
  // Index 3 is past the end, so the clamped range is empty and even lazy is not found.
  EXPECT_FALSE(c.existUrgency(3, 99, LAZY));
  EXPECT_TRUE(c.setDominated(2, 40, true));
  EXPECT_FALSE(c.setDominated(3, 2, true));
  EXPECT_EQ(describe(c), "[0,1]e [3,4]d [6,7]D");
  c.setAllDominated(false);
  EXPECT_EQ(describe(c), "[0,1]e [3,4]d [6,7]");

  c.insert(1, Interval(Time(9), Time(8), LAZY, false, true));  // empty: dropped
  EXPECT_EQ(c.size(), 3u);
  // An index equal to the size appends. [9,9] holds one date and is not empty, so it is kept.
  c.insert(3, Interval(Time(9), Time(9), LAZY, false, true));
  EXPECT_EQ(describe(c), "[0,1]e [3,4]d [6,7] [9,9]");
  EXPECT_TRUE(c.erase(1));
  EXPECT_EQ(describe(c), "[0,1]e [6,7] [9,9]");
  // A range wholly outside the list erases nothing and returns false, while -3 to 99 is cut down
  // to the whole list. The same call on the emptied list gives false again.
  EXPECT_FALSE(c.erase(5, 9));
  EXPECT_TRUE(c.erase(-3, 99));
  EXPECT_TRUE(c.empty());
  EXPECT_FALSE(c.erase(-3, 99));
}

// The locators on {[0, 4] lazy, [10, 20] eager}.
TEST(Constraint, Locators) {
  const TestConstraint c = make({{0, 4}, {10, 20, EAGER}});
  // Inside an interval, position() gives its index, after() gives -1 and before() gives -2. In a
  // gap, position() is -1 and the others name the neighbours: for 5 they are 1 and 0. At the ends,
  // before() gives -1 when nothing comes earlier, and after() gives the size, 2, when nothing
  // comes later.
  const struct {
    long long t;
    int position, after, before;
  } cases[] = {
      {-5, -1, 0, -1}, {0, 0, -1, -2},  {2, 0, -1, -2}, {4, 0, -1, -2}, {5, -1, 1, 0},
      {9, -1, 1, 0},   {10, 1, -1, -2}, {20, 1, -1, -2}, {21, -1, 2, 1},
  };
  for (const auto& k : cases) {
    // 99 is no possible answer, so it shows that the out argument is written even when the date
    // lies inside an interval.
    int after = 99;
    EXPECT_EQ(c.position(Time(k.t), after), k.position) << k.t;
    EXPECT_EQ(after, k.after) << k.t;
    EXPECT_EQ(c.position(Time(k.t)), k.position) << k.t;
    EXPECT_EQ(c.after(Time(k.t)), k.after) << k.t;
    EXPECT_EQ(c.before(Time(k.t)), k.before) << k.t;
  }
}

TEST(Constraint, IntersectFindsTheIndexRangeThatMeetsAnInterval) {
  const TestConstraint c = make({{0, 4}, {10, 20}, {30, 40}});
  // The low index is the first interval ending at or after the lower bound, the high index the
  // last one starting at or before the upper bound. They meet when low is not above high. For
  // [21,29] the first is 2 and the second 1, so nothing meets, and 2 is where a new interval would
  // go.
  const struct {
    long long low, high;
    int indexLow, indexHigh;
    bool meets;
  } cases[] = {
      {5, 15, 1, 1, true},   {21, 29, 2, 1, false}, {-9, -1, 0, -1, false},
      {-9, 45, 0, 2, true},  {4, 10, 0, 1, true},   {41, 50, 3, 2, false},
      {12, 13, 1, 1, true},
  };
  for (const auto& k : cases) {
    int low = 99, high = 99;
    const bool meets =
        c.intersect(Interval(Time(k.low), Time(k.high), LAZY, false, true), low, high);
    EXPECT_EQ(meets, k.meets) << k.low << "," << k.high;
    EXPECT_EQ(low, k.indexLow) << k.low << "," << k.high;
    EXPECT_EQ(high, k.indexHigh) << k.low << "," << k.high;
  }
}

TEST(Constraint, EmptyConstraintAnswersNothingAllowed) {
  TestConstraint c = make({});
  int after = 99;
  EXPECT_EQ(c.position(Time(3), after), -1);
  EXPECT_EQ(after, -1);
  EXPECT_EQ(c.before(Time(3)), -2);
  EXPECT_EQ(c.next(Time(3)), MAX);
  EXPECT_EQ(c.deadline(Time(3)), MAX);
  EXPECT_EQ(c.observableDeadline(Time(3)), MAX);
  EXPECT_FALSE(c.in(Time(3)));
  EXPECT_FALSE(c.urgent(Time(3)));
  EXPECT_FALSE(c.observable(Time(3)));
  EXPECT_TRUE(c.check());
  EXPECT_EQ(print(c), "");
  int low = 7, high = 7;
  // On an empty constraint both indexes come back as 0, which looks like a hit on interval 0.
  // Callers must test the returned bool before using them.
  EXPECT_FALSE(c.intersect(Interval(Time(0), Time(1), LAZY, false, true), low, high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
}

// One date put to one constraint, with the expected answers. Dates are plain numbers so that kMin
// and kMax can be written in the tables.
struct QueryCase {
  const char* name;
  std::vector<Piece> pieces;
  long long t;
  long long next, deadline, observableDeadline;
  bool in, urgent, observable;
};

class ConstraintQuery : public ::testing::TestWithParam<QueryCase> {};

// next() is the first admitted date from t on, and deadline() the latest date by which something
// urgent forces a step. observableDeadline() does the same but passes over intervals that are not
// observable.
TEST_P(ConstraintQuery, Answers) {
  const QueryCase& q = GetParam();
  const Constraint c = make(q.pieces);
  const Time t(q.t);
  EXPECT_EQ(c.next(t), Time(q.next));
  EXPECT_EQ(c.deadline(t), Time(q.deadline));
  EXPECT_EQ(c.observableDeadline(t), Time(q.observableDeadline));
  EXPECT_EQ(c.in(t), q.in);
  EXPECT_EQ(c.urgent(t), q.urgent);
  EXPECT_EQ(c.observable(t), q.observable);
}

// A lazy interval never sets a deadline, so at 2 the deadline is 10, the start of the eager one.
// Once inside the eager interval the deadline is now: at 12 it is 12.
const std::vector<Piece> kLazyThenEager = {{0, 4}, {10, 20, EAGER}};
// A delayable interval becomes urgent on its last date: at 9 it can still wait, at 10 it cannot.
const std::vector<Piece> kDelayable = {{0, 10, DELAYABLE}};
// At 5 the eager interval is urgent, but it is not observable, so the observable deadline is 30,
// the end of the delayable one.
const std::vector<Piece> kHiddenEager = {{0, 10, EAGER, false, false}, {20, 30, DELAYABLE}};
// Nothing here is ever urgent, so both deadlines are MAX wherever the date falls. In the gap at 6
// the next date is 8.
const std::vector<Piece> kLazyOnly = {{kMin, 4}, {8, kMax}};

// The values after the pieces are t, next, deadline and observable deadline, then the flags in,
// urgent and observable. The final lambda turns the case name into the test name, so names must be
// unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstraintQuery,
    ::testing::Values(
        QueryCase{"GapBeforeEager", kLazyThenEager, 5, 10, 10, 10, false, false, false},
        QueryCase{"AfterAll", kLazyThenEager, 25, kMax, kMax, kMax, false, false, false},
        QueryCase{"InsideLazy", kLazyThenEager, 2, 2, 10, 10, true, false, true},
        QueryCase{"InsideEager", kLazyThenEager, 12, 12, 12, 12, true, true, true},
        QueryCase{"BeforeAll", kLazyThenEager, -7, 0, 10, 10, false, false, false},
        QueryCase{"DelayableInside", kDelayable, 3, 3, 10, 10, true, false, true},
        QueryCase{"DelayableAtDeadline", kDelayable, 10, 10, 10, 10, true, true, true},
        QueryCase{"DelayableJustBefore", kDelayable, 9, 9, 10, 10, true, false, true},
        QueryCase{"DelayableAhead", kDelayable, -4, 0, 10, 10, false, false, false},
        QueryCase{"HiddenEager", kHiddenEager, 5, 5, 5, 30, true, true, false},
        QueryCase{"HiddenEagerAhead", kHiddenEager, -1, 0, 0, 30, false, false, false},
        QueryCase{"LazyNeverUrgent", kLazyOnly, 6, 8, kMax, kMax, false, false, false},
        QueryCase{"LazyUnbounded", kLazyOnly, kMin, kMin, kMax, kMax, true, false, true}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

TEST(Constraint, IntervalMembershipNeedsOneInterval) {
  // make() keeps touching intervals apart. Every date from 3 to 6 is admitted, yet membership is
  // false because no single interval holds them; clean() would merge such a pair first.
  const Constraint c = make({{0, 4}, {5, 9}});
  EXPECT_TRUE(c.in(Interval(Time(1), Time(3), LAZY, false, true)));
  EXPECT_FALSE(c.in(Interval(Time(3), Time(6), LAZY, false, true)));  // spans two
  EXPECT_FALSE(c.in(Interval(Time(8), Time(12), LAZY, false, true)));
}

TEST(Constraint, Printing) {
  const Constraint c = make({{0, 4000}, {10000, kMax, EAGER}});
  // 1000 units print as 1ms, and an open end prints as an underscore.
  EXPECT_EQ(print(c), "lazy (0ms,4ms) or eager (10ms,_)");
  EXPECT_EQ(print(Constraint(Interval(Time(5), Time(3), LAZY, false, true))), "empty");
  std::ostringstream os;
  // A null pointer prints as lazy, meaning no restriction. That differs from a constraint without
  // intervals, which prints nothing, and from one holding an empty interval, which prints empty.
  os << static_cast<const Constraint*>(nullptr) << "|" << &c;
  EXPECT_EQ(os.str(), "lazy|lazy (0ms,4ms) or eager (10ms,_)");
}

TEST(Constraint, PrintingShiftsByTheDriftToTheDisplayClock) {
  SimuClock simu("s");
  LogicalClock logical("l", simu);
  Clock model("x", logical);
  logical.wait(Time(5000));
  model.reset();  // model reads 0 when logical reads 5000
  Constraint c(&model, Time(1000), Time(2000), DELAYABLE);
  EXPECT_EQ(print(c), "delayable (1ms,2ms)");
  // The drift between logical and model is 5000, so 1000 is shown as 6000, or 6ms. The stored
  // bounds do not change: removing the display clock brings 1ms back.
  c.setDisplayClock(&logical);
  EXPECT_EQ(print(c), "delayable (6ms,7ms)");
  c.setDisplayClock(nullptr);
  EXPECT_EQ(print(c), "delayable (1ms,2ms)");
  Constraint unclocked(Interval(Time(1000), Time(2000), LAZY, false, true));
  // Without a clock of its own there is no drift to compute, so the display clock has no effect on
  // the text.
  unclocked.setDisplayClock(&logical);
  EXPECT_EQ(print(unclocked), "lazy (1ms,2ms)");
}

// ---- set algebra --------------------------------------------------------------------------

enum class Op { Shift, Intersect, Unite, Subtract, Clean, ApplyDomination };

// The operand is used by intersect, unite and subtract and is left empty for the other operations.
// make() does not tidy the target, so the clean cases can start from empty or mergeable intervals.
struct AlgebraCase {
  const char* name;
  Op op;
  std::vector<Piece> target;
  std::vector<Piece> operand;
  long long amount;  // shift amount or delay
  bool domination;
  const char* expected;
};

class ConstraintAlgebra : public ::testing::TestWithParam<AlgebraCase> {};

TEST_P(ConstraintAlgebra, Computes) {
  const AlgebraCase& a = GetParam();
  Constraint c = make(a.target);
  const Constraint operand = make(a.operand);
  // These two settings belong to the target and decide what -= does with it, so they are set
  // before the operation runs.
  c.setDomination(a.domination);
  // amount is a delay only for subtraction. For a shift the delay stays 0, which the last check of
  // this test relies on.
  if (a.op == Op::Subtract) c.setDelay(Time(a.amount));
  switch (a.op) {
    case Op::Shift:
      c += Time(a.amount);
      break;
    case Op::Intersect:
      // The bounds are cut and the attributes combined: the stronger urgency wins, and the result
      // is dominated or observable if either side is. Lazy, dominated, hidden [0,10] with
      // delayable, observable [5,20] gives [5,10]dD.
      c &= operand;
      break;
    case Op::Unite:
      // Touching intervals with equal attributes join, so [0,4] with [5,9] gives [0,9]. Others are
      // placed in the gaps between the existing ones.
      c |= operand;
      break;
    case Op::Subtract:
      // Without domination the operand is cut out; with it, the overlap stays but is marked
      // dominated. The delay moves the start of each operand interval earlier: [5,20] with delay 2
      // acts from 3, so [0,10] becomes [0,2], or [0,2] [3,10]D with domination on.
      c -= operand;
      break;
    case Op::Clean:
      // Joins touching neighbours when that keeps the urgency intact and their flags agree. Lazy
      // then delayable becomes one delayable interval, but two delayable ones stay apart, since
      // joining them would lose the deadline at the end of the first. Empty intervals are dropped.
      c.clean();
      break;
    case Op::ApplyDomination:
      // Removes the intervals that -= has marked as dominated. The pieces that remain keep their
      // bounds, so [0,2] and [6,10] are left with a gap.
      c.applyDomination();
      break;
  }
  EXPECT_EQ(describe(c), a.expected);
  // Nothing but the intervals changes.
  EXPECT_EQ(c.domination(), a.domination);
  EXPECT_EQ(c.delay(), Time(a.op == Op::Subtract ? a.amount : 0));
}

const Piece kD = {0, 0, LAZY, true, true};  // template for dominated pieces

INSTANTIATE_TEST_SUITE_P(
    Table, ConstraintAlgebra,
    ::testing::Values(
        AlgebraCase{"ShiftLater", Op::Shift, {{0, 10}}, {}, 5, false, "[5,15]"},
        AlgebraCase{"ShiftUnbounded", Op::Shift, {{kMin, kMax}}, {}, -7, false, "[MIN,MAX]"},
        AlgebraCase{"ShiftByZero", Op::Shift, {{0, 10}, {12, kMax}}, {}, 0, false,
                    "[0,10] [12,MAX]"},
        AlgebraCase{"IntersectKeepsOperandPieces", Op::Intersect, {{0, 10}},
                    {{2, 3, EAGER}, {5, 6}}, 0, false, "[2,3]e [5,6]"},
        AlgebraCase{"IntersectSkipsGaps", Op::Intersect, {{0, 4}, {10, 14}, {20, 24}, {30, 34}},
                    {{12, 13}, {31, 32}}, 0, false, "[12,13] [31,32]"},
        AlgebraCase{"IntersectWithNothing", Op::Intersect, {{0, 4}, {10, 14}}, {}, 0, false,
                    "{}"},
        AlgebraCase{"IntersectDisjoint", Op::Intersect, {{0, 4}}, {{5, 9}}, 0, false, "{}"},
        AlgebraCase{"IntersectAttributes", Op::Intersect, {{0, 10, LAZY, true, false}},
                    {{5, 20, DELAYABLE, false, true}}, 0, false, "[5,10]dD"},
        AlgebraCase{"UniteTouching", Op::Unite, {{0, 4}}, {{5, 9}}, 0, false, "[0,9]"},
        AlgebraCase{"UniteOverlapStaysSeparate", Op::Unite, {{0, 10}}, {{5, 20}}, 0, false,
                    "[5,20] [0,10]"},
        AlgebraCase{"UniteIntoGaps", Op::Unite, {{0, 1}, {10, 11}}, {{3, 4}, {6, 7}, {20, 21}},
                    0, false, "[0,1] [3,4] [6,7] [10,11] [20,21]"},
        AlgebraCase{"UniteIntoEmpty", Op::Unite, {}, {{3, 4}, {6, 7}}, 0, false, "[3,4] [6,7]"},
        AlgebraCase{"SubtractMiddle", Op::Subtract, {{0, 10}}, {{3, 5}}, 0, false,
                    "[0,2] [6,10]"},
        AlgebraCase{"SubtractLeft", Op::Subtract, {{0, 10}}, {{0, 5}}, 0, false, "[6,10]"},
        AlgebraCase{"SubtractAcross", Op::Subtract, {{0, 4}, {10, 14}, {20, 24}}, {{2, 22}}, 0,
                    false, "[0,1] [23,24]"},
        AlgebraCase{"SubtractAll", Op::Subtract, {{0, 4}, {10, 14}}, {{kMin, kMax}}, 0, false,
                    "{}"},
        AlgebraCase{"SubtractWithDelay", Op::Subtract, {{0, 10}}, {{5, 20}}, 2, false, "[0,2]"},
        AlgebraCase{"SubtractSeveral", Op::Subtract, {{kMin, kMax, EAGER}}, {{0, 1}, {5, 6}}, 0,
                    false, "[MIN,-1]e [2,4]e [7,MAX]e"},
        AlgebraCase{"DominateMiddle", Op::Subtract, {{0, 10}}, {{3, 5}}, 0, true,
                    "[0,2] [3,5]D [6,10]"},
        AlgebraCase{"DominateWithDelay", Op::Subtract, {{0, 10}}, {{5, 20}}, 2, true,
                    "[0,2] [3,10]D"},
        AlgebraCase{"DominateRight", Op::Subtract, {{10, 20, DELAYABLE}}, {{5, 15}}, 0, true,
                    "[10,15]dD [16,20]d"},
        AlgebraCase{"DominateAcross", Op::Subtract, {{0, 4}, {10, 14}, {20, 24}}, {{2, 22}}, 0,
                    true, "[0,1] [2,4]D [10,14]D [20,22]D [23,24]"},
        AlgebraCase{"DominateAlreadyDominated", Op::Subtract, {{0, 10, LAZY, true, true}},
                    {{3, 5}}, 0, true, "[0,10]D"},
        AlgebraCase{"CleanLazyIntoDelayable", Op::Clean, {{0, 4}, {5, 9, DELAYABLE}}, {}, 0,
                    false, "[0,9]d"},
        AlgebraCase{"CleanKeepsDelayableDeadline", Op::Clean,
                    {{0, 4, DELAYABLE}, {5, 9, DELAYABLE}}, {}, 0, false, "[0,4]d [5,9]d"},
        AlgebraCase{"CleanEager", Op::Clean, {{0, 4, EAGER}, {5, 9, EAGER}}, {}, 0, false,
                    "[0,9]e"},
        AlgebraCase{"CleanEagerThenLazy", Op::Clean, {{0, 4, EAGER}, {5, 9}}, {}, 0, false,
                    "[0,4]e [5,9]"},
        AlgebraCase{"CleanDropsEmpty", Op::Clean, {{5, 3}, {0, 4}}, {}, 0, false, "[0,4]"},
        AlgebraCase{"CleanKeepsGaps", Op::Clean, {{0, 4}, {6, 9}}, {}, 0, false, "[0,4] [6,9]"},
        AlgebraCase{"CleanChains", Op::Clean, {{0, 1}, {2, 3}, {4, 5}, {6, 7, DELAYABLE}}, {},
                    0, false, "[0,7]d"},
        AlgebraCase{"CleanNeedsSameFlags", Op::Clean,
                    {{0, 1}, {2, 3, LAZY, true, true}, {4, 5, LAZY, false, false}}, {}, 0, false,
                    "[0,1] [2,3]D [4,5]~"},
        AlgebraCase{"ApplyDomination", Op::ApplyDomination,
                    {{0, 2}, {3, 5, LAZY, true, true}, {6, 10}, {12, 13, EAGER, true, false}}, {},
                    0, true, "[0,2] [6,10]"}),
    [](const ::testing::TestParamInfo<AlgebraCase>& info) { return info.param.name; });

TEST(Constraint, SelfOperandIsSafe) {
  Constraint c = make({{0, 4}, {10, 14}});
  // The operand is the object being rewritten, so the operation must not read intervals it has
  // already changed.
  c &= c;
  EXPECT_EQ(describe(c), "[0,4] [10,14]");
  c -= c;
  EXPECT_EQ(describe(c), "{}");
}

// Operands on another clock are first moved into this constraint's clock.
TEST(Constraint, AlgebraAlignsTheOperandClock) {
  SimuClock simu("s");
  LogicalClock logical("l", simu);
  Clock mine("mine", logical);
  Clock other("other", logical);
  logical.wait(Time(3));
  mine.reset();  // mine = logical - 3, other = logical: other's date 13 is mine's 10
  // Both clocks advance together, so the drift between them stays at 3 and the results do not
  // depend on the present date.
  logical.wait(Time(100));

  Constraint target = make({{0, 20}}, &mine);
  target &= make({{13, 15}}, &other);
  EXPECT_EQ(describe(target), "[10,12]");

  Constraint minus = make({{0, 20}}, &mine);
  // On the target's clock the operand is [10,12], so the pieces left are [0,9] and [13,20].
  minus -= make({{13, 15}}, &other);
  EXPECT_EQ(describe(minus), "[0,9] [13,20]");

  Constraint unite = make({{0, 5}}, &mine);
  // [9,10] becomes [6,7], which touches [0,5] and joins it. Without the conversion there would be
  // a gap from 6 to 8.
  unite |= make({{9, 10}}, &other);
  EXPECT_EQ(describe(unite), "[0,7]");

  // Without a clock of its own, no conversion is made.
  Constraint plain = make({{0, 20}});
  plain &= make({{13, 15}}, &other);
  EXPECT_EQ(describe(plain), "[13,15]");
}

}  // namespace

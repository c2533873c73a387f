// Intervals: construction, inclusion, intersection, single-piece difference, delay, shifting and
// printing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "constraint.hpp"

using QUN::Time;

namespace {

// Exercises Interval's constructors, comparisons and in-place operations on plain integer dates
// and on the unbounded ends MIN and MAX. Operands come from iv, whose defaults let a test spell
// out just the attributes it is about; results are checked by expectBounds on the stored ends or
// by print on the text form. The difference and delay tests loop over a table and change a copy,
// so the original row stays available for failure messages.
const Time MIN = Time::MIN;
const Time MAX = Time::MAX;

Interval iv(Time low, Time high, Urgency u = LAZY, bool dominated = false, bool observable = true) {
  return Interval(low, high, u, dominated, observable);
}

std::string print(const Interval& i) {
  std::ostringstream os;
  os << i;
  return os.str();
}

void expectBounds(const Interval& i, Time low, Time high) {
  EXPECT_EQ(i.low(), low);
  EXPECT_EQ(i.high(), high);
}

TEST(Interval, ConstructorsCopyTheRightAttributes) {
  const Interval source = iv(1, 2, EAGER, true, false);
  const Interval a(5, 6, source);
  expectBounds(a, 5, 6);
  EXPECT_EQ(a.urgency(), EAGER);
  EXPECT_TRUE(a.dominated());
  EXPECT_FALSE(a.observable());
  const Interval b(5, 6, source, false);
  EXPECT_FALSE(b.dominated());
  EXPECT_EQ(b.urgency(), EAGER);
  EXPECT_FALSE(b.observable());
  const Interval c(source, false, DELAYABLE, true);
  expectBounds(c, 1, 2);
  EXPECT_FALSE(c.dominated());
  EXPECT_EQ(c.urgency(), DELAYABLE);
  EXPECT_TRUE(c.observable());
  Interval d = iv(0, 0);
  d = source;
  d = d;
  expectBounds(d, 1, 2);
  EXPECT_TRUE(d.dominated());
}

TEST(Interval, EmptinessAndMembership) {
  EXPECT_TRUE(iv(5, 3).empty());
  EXPECT_FALSE(iv(3, 3).empty());
  EXPECT_TRUE(iv(3, 3).in(Time(3)));
  EXPECT_TRUE(iv(3, 3).singleton());
  // inside excludes the ends, so a one-point interval contains 3 under in but has nothing strictly
  // inside it.
  EXPECT_FALSE(iv(3, 3).inside(Time(3)));
  EXPECT_TRUE(iv(0, 10).inside(Time(5)));
  Interval e = iv(0, 10);
  e.setEmpty();
  expectBounds(e, MAX, MIN);
  EXPECT_TRUE(e.empty());
  EXPECT_FALSE(e.in(Time(0)));
  EXPECT_TRUE(iv(MIN, MAX).in(MIN));
  EXPECT_TRUE(iv(MIN, MAX).in(MAX));
}

TEST(Interval, RaisingUrgencyAndObservability) {
  Interval i = iv(0, 1, DELAYABLE, false, false);
  // setMaxUrgency keeps the higher of the two: LAZY ranks below DELAYABLE and changes nothing,
  // EAGER ranks above it and wins.
  i.setMaxUrgency(LAZY);
  EXPECT_EQ(i.urgency(), DELAYABLE);
  i.setMaxUrgency(EAGER);
  EXPECT_EQ(i.urgency(), EAGER);
  i.setMaxObservable(false);
  EXPECT_FALSE(i.observable());
  i.setMaxObservable(true);
  EXPECT_TRUE(i.observable());
  i.setMaxObservable(false);
  EXPECT_TRUE(i.observable());
}

TEST(Interval, InclusionOrders) {
  EXPECT_TRUE(iv(2, 8) < iv(0, 10));
  EXPECT_FALSE(iv(0, 8) < iv(0, 10));
  EXPECT_TRUE(iv(0, 8) <= iv(0, 10));
  EXPECT_TRUE(iv(0, 10) <= iv(0, 10));
  EXPECT_FALSE(iv(0, 11) <= iv(0, 10));
  EXPECT_TRUE(iv(0, 10) > iv(2, 8));
  EXPECT_TRUE(iv(0, 10) >= iv(0, 10));
  EXPECT_TRUE(iv(0, 10).in(iv(0, 10)));
  EXPECT_FALSE(iv(0, 10).inside(iv(0, 10)));
  EXPECT_TRUE(iv(0, 10).inside(iv(1, 9)));
  EXPECT_TRUE(iv(0, 10) == iv(0, 10, EAGER, true, false));  // attributes ignored
  EXPECT_TRUE(iv(5, 3) == iv(9, 1));                         // empty sets are equal
  EXPECT_TRUE(iv(0, 10) != iv(0, 9));
}

TEST(Interval, Intersection) {
  Interval a = iv(0, 10, LAZY, true, false);
  a &= iv(5, 20, EAGER, false, true);
  expectBounds(a, 5, 10);
  EXPECT_EQ(a.urgency(), EAGER);
  EXPECT_TRUE(a.observable());  // OR-ed
  EXPECT_TRUE(a.dominated());   // unchanged
  Interval b = iv(0, 4);
  b &= iv(5, 9);
  // The result takes the larger low and the smaller high, max(0, 5) = 5 and min(4, 9) = 4; the
  // crossed ends stay as they are and do not become MAX, MIN.
  expectBounds(b, 5, 4);
  EXPECT_TRUE(b.empty());
  Interval c = iv(5, 20, EAGER, false, false);
  c &= iv(0, 10, DELAYABLE, false, false);
  expectBounds(c, 5, 10);
  EXPECT_EQ(c.urgency(), EAGER);
  EXPECT_FALSE(c.observable());
}

// Ends are closed integers, so removing [0,5] from [0,10] leaves a low end of 5 + 1 = 6. Removing
// [3,5] would leave [0,2] and [6,10], of which the left piece is kept.
TEST(Interval, DifferenceLeavesOnePiece) {
  const struct {
    Interval a, b;
    Time low, high;
  } cases[] = {
      {iv(0, 10), iv(3, 5), 0, 2},           // right part lost
      {iv(0, 10), iv(0, 5), 6, 10},
      {iv(0, 10), iv(5, 20), 0, 4},
      {iv(0, 10), iv(-5, 20), MAX, MIN},     // canonical empty
      {iv(0, 10), iv(0, 10), MAX, MIN},
      {iv(0, 10), iv(5, 3), 0, 10},          // empty operand
      {iv(0, 10), iv(20, 30), 0, 10},        // disjoint on the right
      {iv(0, 10), iv(-9, -1), 0, 10},        // disjoint on the left
      {iv(0, 10), iv(-9, -5), 0, 10},        // disjoint with a gap: no bound moves
      {iv(5, 3), iv(0, 10), 5, 3},           // empty target untouched
      {iv(MIN, MAX), iv(MIN, 0), 1, MAX},
      {iv(MIN, MAX), iv(0, MAX), MIN, -1},
  };
  for (const auto& c : cases) {
    Interval a = c.a;
    // iv made the right-hand operands LAZY, so a different urgency here shows that -= keeps the
    // target's own.
    a.setUrgency(DELAYABLE);
    a -= c.b;
    EXPECT_EQ(a.low().mTime, c.low.mTime) << c.a.low().mTime << "," << c.a.high().mTime;
    EXPECT_EQ(a.high().mTime, c.high.mTime) << c.a.low().mTime << "," << c.a.high().mTime;
    EXPECT_EQ(a.urgency(), DELAYABLE);
  }
}

// The delay is subtracted from the low end alone: 10 - 3 = 7, and a delay of -3 gives 13. A delay
// of MAX or MIN gives MIN, while a low end already at MIN or MAX, or an empty interval, does not
// move.
TEST(Interval, DelayWidensTowardEarlierDates) {
  const struct {
    Interval i;
    Time delay;
    Time low;
  } cases[] = {
      {iv(10, 20), 3, 7},      {iv(10, 20), 0, 10},     {iv(MIN, 20), 3, MIN},
      {iv(10, 20), MAX, MIN},  {iv(10, 20), MIN, MIN},  {iv(10, 20), -3, 13},
      {iv(MAX, MAX), 3, MAX},  {iv(5, 3), 3, 5},
  };
  for (const auto& c : cases) {
    Interval i = c.i;
    i.applyDelay(c.delay);
    EXPECT_EQ(i.low(), c.low) << print(c.i) << " delay " << c.delay.mTime;
    EXPECT_EQ(i.high(), c.i.high());
  }
}

TEST(Interval, ShiftingKeepsUnboundedSidesAndEmptiness) {
  expectBounds(iv(0, 10) + Time(5), 5, 15);
  expectBounds(iv(0, 10) - Time(5), -5, 5);
  expectBounds(iv(MIN, MAX) + Time(123), MIN, MAX);
  expectBounds(iv(MIN, MAX) - Time(-123), MIN, MAX);
  Interval e;
  EXPECT_TRUE(e.empty());
  e += Time(50);
  expectBounds(e, MAX, MIN);
  Interval i = iv(0, 10);
  i -= Time(MAX);
  // Both finite ends drop to MIN, which is a one-point interval and not an empty one, since low
  // still equals high.
  expectBounds(i, MIN, MIN);
}

// Dates are divided by 1000 and cut toward zero: 4999 prints as 4ms and -1500 as -1ms. Unbounded
// ends print as an underscore, and the dominated and observable flags do not show in the text.
TEST(Interval, Printing) {
  EXPECT_EQ(print(iv(5, 3)), "empty");
  EXPECT_EQ(print(iv(2000, MAX, EAGER)), "eager (2ms,_)");
  EXPECT_EQ(print(iv(MIN, 4999, LAZY)), "lazy (_,4ms)");
  EXPECT_EQ(print(iv(-1500, 0, DELAYABLE, true, false)), "delayable (-1ms,0ms)");
}

}  // namespace

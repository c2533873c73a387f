// Time arithmetic with the two infinite extremes, printing and reading.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qun-time.hpp"

using QUN::Time;

namespace {

// Each extreme is one exact stored value that counts as infinite; values beyond either are
// ordinary finite times, which several tests below depend on.
const Time kMax = Time::MAX;
const Time kMin = Time::MIN;

std::string print(const Time& t) {
  std::ostringstream os;
  os << t;
  return os.str();
}

struct ArithmeticCase {
  const char* name;
  Time a;
  char op;
  Time b;
  Time expected;
};

class TimeArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(TimeArithmetic, OperatorsAndCompoundAssignmentAgree) {
  const ArithmeticCase& c = GetParam();
  Time compound = c.a;
  Time result = c.op == '+' ? c.a + c.b : c.a - c.b;
  if (c.op == '+')
    compound += c.b;
  else
    compound -= c.b;
  EXPECT_EQ(result.mTime, c.expected.mTime);
  EXPECT_EQ(compound.mTime, c.expected.mTime);
}

// An infinite left operand wins whatever stands on the right, so MAX + MIN stays MAX and MAX - MAX
// is MAX. A finite left operand takes on the right-hand infinity, reversed for minus. Two finite
// operands use plain arithmetic, even past the extremes: 2147483646 + 2 gives 2147483648.
INSTANTIATE_TEST_SUITE_P(
    Extremes, TimeArithmetic,
    ::testing::Values(
        ArithmeticCase{"MaxPlusMin", kMax, '+', kMin, kMax},
        ArithmeticCase{"MinPlusMax", kMin, '+', kMax, kMin},
        ArithmeticCase{"FiveMinusMax", Time(5), '-', kMax, kMin},
        ArithmeticCase{"FiveMinusMin", Time(5), '-', kMin, kMax},
        ArithmeticCase{"MaxMinusMax", kMax, '-', kMax, kMax},
        ArithmeticCase{"MinMinusMin", kMin, '-', kMin, kMin},
        ArithmeticCase{"MaxPlusOne", kMax, '+', Time(1), kMax},
        ArithmeticCase{"MaxMinusOne", kMax, '-', Time(1), kMax},
        ArithmeticCase{"MinPlusOne", kMin, '+', Time(1), kMin},
        ArithmeticCase{"FivePlusMax", Time(5), '+', kMax, kMax},
        ArithmeticCase{"FivePlusMin", Time(5), '+', kMin, kMin},
        ArithmeticCase{"FinitePastMaxIsNotClamped", Time(2147483646LL), '+', Time(2),
                       Time(2147483648LL)},
        ArithmeticCase{"FiniteBelowMinIsNotClamped", Time(-2147483647LL), '-', Time(5),
                       Time(-2147483652LL)},
        ArithmeticCase{"LargeFiniteSum", Time(4000000000LL), '+', Time(4000000000LL),
                       Time(8000000000LL)},
        ArithmeticCase{"PlainDifference", Time(3), '-', Time(10), Time(-7)}),
    [](const ::testing::TestParamInfo<ArithmeticCase>& info) { return info.param.name; });

TEST(Time, ValueAboveMaxIsFiniteAndComparesGreater) {
  const Time above = Time(2147483646LL) + Time(2);
  EXPECT_GT(above, kMax);
  EXPECT_FALSE(above.isInfinite());
  EXPECT_EQ(print(above), "2147483ms");
  // Being finite, it takes part in arithmetic as a number.
  EXPECT_EQ((above - Time(1)).mTime, 2147483647LL);
}

TEST(Time, ConstructionStoresMicrosecondsAsIs) {
  EXPECT_EQ(Time().mTime, 0);
  EXPECT_EQ(Time(-7).mTime, -7);
  EXPECT_EQ(Time(-7L).mTime, -7);
  EXPECT_EQ(Time(-5000000000LL).mTime, -5000000000LL);
  // A double is cut towards zero, not rounded down: -2.9 becomes -2, where rounding down would
  // give -3.
  EXPECT_EQ(Time(2.9).mTime, 2);
  EXPECT_EQ(Time(-2.9).mTime, -2);
  EXPECT_EQ(kMin.mTime, -2147483648LL);
  EXPECT_EQ(kMax.mTime, 2147483647LL);
  EXPECT_DOUBLE_EQ(static_cast<double>(Time(1500)), 1500.0);
}

TEST(Time, ComparisonsTreatExtremesAsNumbers) {
  EXPECT_LT(kMin, Time(0));
  EXPECT_LT(Time(0), kMax);
  EXPECT_LE(kMax, kMax);
  EXPECT_NE(kMax, kMin);
  EXPECT_LT(Time(-3000000000LL), kMin);
  // Mixed forms with plain numbers resolve to Time's comparisons.
  EXPECT_TRUE(Time(4) < 5);
  EXPECT_TRUE(5 > Time(4));
  EXPECT_TRUE(Time(4) == 4);
  EXPECT_EQ((Time(4) + 1).mTime, 5);
  EXPECT_EQ((10 - Time(4)).mTime, 6);
  EXPECT_EQ((5 - kMax).mTime, kMin.mTime);
}

// Negation needs its own handling of the extremes, since MIN is one further from zero than MAX:
// plainly negating -2147483648 gives 2147483648, a finite value, instead of MAX.
TEST(Time, UnaryMinusSwapsTheExtremes) {
  EXPECT_EQ((-kMax).mTime, kMin.mTime);
  EXPECT_EQ((-kMin).mTime, kMax.mTime);
  EXPECT_EQ((-Time(12)).mTime, -12);
}

// Only the exact extremes print as an underscore; -2147483647, one above MIN, prints as a number.
// -999 truncates to 0 and prints without a minus sign.
TEST(Time, PrintsWholeMillisecondsTruncatedTowardZero) {
  const struct {
    Time t;
    const char* text;
  } cases[] = {
      {kMax, "_"},       {kMin, "_"},          {Time(0), "0ms"},         {Time(-999), "0ms"},
      {Time(999), "0ms"}, {Time(2500), "2ms"}, {Time(-2500), "-2ms"},    {Time(1000), "1ms"},
      {Time(-2147483647LL), "-2147483ms"},      {Time(2147483648LL), "2147483ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(print(c.t), c.text) << c.t.mTime;
}

// Input is in milliseconds and is stored times 1000, so 2147483647 becomes 2147483647000 and is
// not taken for infinity. Leading blanks are skipped, and text after the number does not make the
// read fail.
TEST(Time, ReadsMilliseconds) {
  const struct {
    const char* text;
    long long micros;
  } cases[] = {{"12", 12000}, {"-3", -3000}, {"0", 0}, {"  40 rest", 40000},
               {"2147483647", 2147483647000LL}};
  for (const auto& c : cases) {
    std::istringstream is(c.text);
    Time t(77);
    is >> t;
    EXPECT_FALSE(is.fail()) << c.text;
    EXPECT_EQ(t.mTime, c.micros) << c.text;
  }
}

// 99999999999999999 fits in 64 bits but 1000 times as much does not, so the read has to fail
// rather than store a wrapped product. 77 is not a whole number of milliseconds, so no successful
// read could leave it there.
TEST(Time, ReadingFailsWithoutChangingTheValue) {
  for (const char* text : {"abc", "", "99999999999999999"}) {
    std::istringstream is(text);
    Time t(77);
    is >> t;
    EXPECT_TRUE(is.fail()) << text;
    EXPECT_EQ(t.mTime, 77) << text;
  }
}

}  // namespace

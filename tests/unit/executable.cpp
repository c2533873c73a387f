// The executable base: marks, domination by a higher-priority executable, printing.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "clock.hpp"
#include "constraint.hpp"
#include "constraint_fixtures.hpp"
#include "executable.hpp"

using QUN::Time;
using namespace fixtures;

namespace {

class FakeExecutable : public Executable {
 public:
  // A std::string cannot be built from a null pointer, so a null name is stored as empty text and
  // mHasName remembers the difference.
  explicit FakeExecutable(const char* name, GenericClock* clock = nullptr)
      : mName(name ? name : ""), mHasName(name != nullptr), mClock(clock) {}
  char* label() override { return mHasName ? &mName[0] : nullptr; }
  void execute(const Time&) override {}
  void actuate(const Time&) override {}
  Time deadline(const Time&) override { return Time::MAX; }
  Time next(const Time& t) override { return t; }
  GenericClock* displayClock() override { return mClock; }

  std::string mName;
  bool mHasName;
  GenericClock* mClock;
};

std::string print(Executable& e) {
  std::ostringstream os;
  os << e;
  return os.str();
}

TEST(Executable, StartsUnmarkedUnconstrainedAndNotDominated) {
  FakeExecutable e("e");
  EXPECT_EQ(e.mark(), 0u);
  EXPECT_EQ(e.constraint(), nullptr);
  EXPECT_FALSE(e.dominated());
  e.setMark(0x5u);
  e.setDominated(true);
  Constraint c(Interval(Time(0), Time(1), LAZY, false, true));
  e.setConstraint(&c);
  EXPECT_EQ(e.mark(), 0x5u);
  EXPECT_TRUE(e.dominated());
  EXPECT_EQ(e.constraint(), &c);
}

TEST(Executable, UnconstrainedHighDominatesWholly) {
  for (bool lowConstrained : {false, true}) {
    FakeExecutable high("h"), low("l");
    Constraint lowConstraint = make({{0, 10}});
    if (lowConstrained) low.setConstraint(&lowConstraint);
    high.dominate(low, Time(3));
    // Without a constraint on the high side, domination is recorded in the flag alone; the low
    // constraint, if there is one, keeps its intervals and gets no domination marks.
    EXPECT_TRUE(low.dominated());
    EXPECT_EQ(low.constraint(), lowConstrained ? &lowConstraint : nullptr);
    EXPECT_EQ(describe(lowConstraint), "[0,10]");
    EXPECT_FALSE(lowConstraint.domination());
  }
}

TEST(Executable, ConstrainedHighMarksTheDominatedPartsOfTheLowConstraint) {
  for (bool wasDominated : {false, true}) {
    FakeExecutable high("h"), low("l");
    Constraint highConstraint = make({{50, 60}});
    Constraint lowConstraint = make({{0, 100, DELAYABLE}});
    high.setConstraint(&highConstraint);
    low.setConstraint(&lowConstraint);
    low.setDominated(wasDominated);
    high.dominate(low, Time(5));
    // Partial domination lives in the constraint, so the flag must come out as it went in, whether
    // set or clear.
    EXPECT_EQ(low.dominated(), wasDominated);
    EXPECT_EQ(low.constraint(), &lowConstraint);
    EXPECT_TRUE(lowConstraint.domination());
    EXPECT_EQ(lowConstraint.delay(), Time(5));
    // The delay of 5 widens the high interval downwards: 50 - 5 = 45, so [45,60] is dominated (D)
    // and [0,100] splits into three parts that all stay delayable (d).
    EXPECT_EQ(describe(lowConstraint), "[0,44]d [45,60]dD [61,100]d");
    EXPECT_EQ(describe(highConstraint), "[50,60]");
  }
}

TEST(Executable, UnconstrainedLowGetsAConstraintOfItsOwn) {
  FakeExecutable high("h"), low("l");
  Constraint highConstraint = make({{kMin, -1}, {5, 9, EAGER}});
  high.setConstraint(&highConstraint);
  high.dominate(low, Time(0));
  ASSERT_NE(low.constraint(), nullptr);
  // The constraint that dominate() created for low is released by the test through this pointer.
  std::unique_ptr<Constraint> owned(low.constraint());
  EXPECT_EQ(owned->clock(), nullptr);
  EXPECT_FALSE(low.dominated());
  // The delay is 0, so the dominated parts match the high intervals exactly and the gaps between
  // them stay free.
  EXPECT_EQ(describe(*owned), "[MIN,-1]D [0,4] [5,9]D [10,MAX]");
  owned->applyDomination();
  EXPECT_EQ(describe(*owned), "[0,4] [10,MAX]");
}

TEST(Executable, PrintsLabelAndConstraint) {
  FakeExecutable plain("top/c/A:p");
  EXPECT_EQ(print(plain), "top/c/A:p lazy");

  SimuClock simu("s");
  LogicalClock logical("l", simu);
  Clock model("x", logical);
  logical.wait(Time(2000));
  model.reset();  // the model clock is 2 ms behind the logical clock
  FakeExecutable timed("top/c/B:q", &logical);
  Constraint c(&model, Time(1000), Time(3000), EAGER);
  // Cleared so that the last check on c can show that printing sets the display clock from the
  // executable.
  c.setDisplayClock(nullptr);
  timed.setConstraint(&c);
  // The model clock reads 0 when the logical clock reads 2000, so its bounds 1000 and 3000 print
  // as 3ms and 5ms.
  EXPECT_EQ(print(timed), "top/c/B:q eager (3ms,5ms)");
  EXPECT_EQ(c.displayClock(), &logical);

  std::ostringstream os;
  os << &timed;
  EXPECT_EQ(os.str(), "top/c/B:q eager (3ms,5ms)");
}

TEST(Executable, NullLabelFailsTheStreamAndWritesNothing) {
  FakeExecutable anonymous(nullptr);
  std::ostringstream os;
  os << anonymous;
  // Inserting the null label sets badbit, and a stream in that state ignores further output.
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(os.str(), "");
}

}  // namespace

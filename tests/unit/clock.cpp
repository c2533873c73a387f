// Simulated, wall, logical and model clocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "clock.hpp"
#include "linux-clock.hpp"

using QUN::Time;

namespace {

// A platform clock that counts the waits it is asked for.
class CountingClock : public PlatformClock {
 public:
  CountingClock() : PlatformClock("counting") {}
  Time time() const override { return mNow; }
  // Every call is counted, even for a past date, so a test can tell whether a wait reached the
  // platform at all; the time itself only moves forward.
  void wait(const Time& date) override {
    ++mWaits;
    if (mNow < date) mNow = date;
  }
  Time mNow{0};
  int mWaits{0};
};

// Chains three clocks: simulated time feeds the logical clock, which feeds the model clock.
// Members are built in declaration order, so each must stay after the one its initialiser uses.
class ClockTest : public ::testing::Test {
 protected:
  SimuClock simu{"simu_clock"};
  LogicalClock logical{"logical_clock", simu};
  Clock clock{"x", logical};

  // Dates within a test must increase, since the logical clock ignores a wait for a date it has
  // already reached.
  void advanceTo(long long t) { logical.wait(Time(t)); }
};

TEST_F(ClockTest, NamesAreCopies) {
  char name[] = "abc";
  SimuClock c(name);
  name[0] = 'z';
  EXPECT_STREQ(c.name(), "abc");
  EXPECT_NE(c.name(), name);
  // The heap copy is handed over here; the test keeps no pointer with which to free it.
  c.setName(strdup("renamed"));
  EXPECT_STREQ(c.name(), "renamed");
  LogicalClock unnamed(nullptr, simu);
  EXPECT_EQ(unnamed.name(), nullptr);
}

TEST_F(ClockTest, SimuClockNeverGoesBack) {
  EXPECT_EQ(simu.time(), Time(0));
  simu.wait(Time(10000));
  EXPECT_EQ(simu.time(), Time(10000));
  simu.wait(Time(4000));
  EXPECT_EQ(simu.time(), Time(10000));
}

TEST_F(ClockTest, LogicalClockMovesBeforeItsPlatformClockAndOnlyForward) {
  CountingClock platform;
  LogicalClock lc("l", platform);
  lc.wait(Time(5));
  EXPECT_EQ(lc.time(), Time(5));
  EXPECT_EQ(platform.mWaits, 1);
  // Neither an equal nor an earlier date is passed on, so the platform's wait count stays at 1.
  lc.wait(Time(5));
  lc.wait(Time(3));
  EXPECT_EQ(platform.mWaits, 1);
  EXPECT_EQ(lc.time(), Time(5));
  EXPECT_EQ(&lc.platformClock(), &platform);
}

TEST_F(ClockTest, UpdateFollowsThePlatformClock) {
  CountingClock platform;
  LogicalClock lc("l", platform);
  platform.mNow = Time(700);
  // The logical clock holds its own time, so a platform change stays unseen until update().
  EXPECT_EQ(lc.time(), Time(0));
  lc.update();
  EXPECT_EQ(lc.time(), Time(700));
}

TEST_F(ClockTest, LogicalClockWithoutPlatformOnlyReadsTime) {
  // The cast selects the pointer constructor; a bare null would not say which pointer type is
  // meant.
  LogicalClock lc("Real-Time Clock", static_cast<PlatformClock*>(nullptr));
  EXPECT_FALSE(lc.hasPlatformClock());
  EXPECT_EQ(lc.time(), Time(0));
  lc.update();
  EXPECT_EQ(lc.time(), Time(0));
}

TEST_F(ClockTest, ModelClockRunningStoppedTable) {
  advanceTo(3000);
  EXPECT_EQ(clock.time(), Time(3000));  // fresh clock reads the logical time
  clock.reset();
  EXPECT_EQ(clock.time(), Time(0));
  advanceTo(10000);
  // The reset at 3000 became the origin: 10000 - 3000 = 7000.
  EXPECT_EQ(clock.time(), Time(7000));
  clock.go();  // no effect while running
  EXPECT_EQ(clock.time(), Time(7000));
  clock.stop();
  EXPECT_TRUE(clock.isStopped());
  advanceTo(15000);
  EXPECT_EQ(clock.time(), Time(7000));
  clock.stop();  // no effect while stopped
  EXPECT_EQ(clock.time(), Time(7000));
  clock.go();
  EXPECT_FALSE(clock.isStopped());
  EXPECT_EQ(clock.time(), Time(7000));
  advanceTo(16000);
  // The stop lasted from 10000 to 15000 and is left out of the count: 7000 + (16000 - 15000) =
  // 8000.
  EXPECT_EQ(clock.time(), Time(8000));
}

TEST_F(ClockTest, ResetWhileStoppedReadsZeroUntilGo) {
  advanceTo(7000);
  clock.stop();
  clock.reset();
  EXPECT_EQ(clock.time(), Time(0));
  EXPECT_EQ(clock.mResetTime, Time(0));  // left as it was
  advanceTo(9000);
  EXPECT_EQ(clock.time(), Time(0));
  clock.go();
  advanceTo(12000);
  // Counting starts at the go() at 9000, not at the reset: 12000 - 9000 = 3000.
  EXPECT_EQ(clock.time(), Time(3000));
}

TEST_F(ClockTest, PointerFormReadsThePointedClockAndNullReadsZero) {
  Clock viaPointer("p", &logical);
  advanceTo(2000);
  EXPECT_EQ(viaPointer.time(), Time(2000));
  Clock orphan("o", static_cast<const LogicalClock*>(nullptr));
  EXPECT_EQ(orphan.time(), Time(0));
}

TEST_F(ClockTest, SetTimeMakesTheClockReadThatValue) {
  advanceTo(4000);
  clock.setTime(Time(1000));
  EXPECT_EQ(clock.time(), Time(1000));
  advanceTo(5000);
  // Setting 1000 at logical 4000 fixes an offset of 3000, so 5000 reads as 2000.
  EXPECT_EQ(clock.time(), Time(2000));
  clock.stop();
  clock.setTime(Time(300));
  advanceTo(6000);
  EXPECT_EQ(clock.time(), Time(300));
  clock.go();
  advanceTo(6500);
  // The value set while stopped is held until go() at 6000, then grows: 300 + (6500 - 6000) = 800.
  EXPECT_EQ(clock.time(), Time(800));
}

TEST_F(ClockTest, LogicalSetTimeLeavesThePlatformAloneAndResetRealigns) {
  logical.setTime(Time(9000));
  EXPECT_EQ(logical.time(), Time(9000));
  EXPECT_EQ(simu.time(), Time(0));
  logical.reset();
  EXPECT_EQ(logical.time(), Time(0));
}

TEST_F(ClockTest, DriftIsTheOffsetBetweenClocks) {
  advanceTo(5000);
  clock.reset();
  advanceTo(8000);
  // clock reads 3000 when logical reads 8000.
  EXPECT_EQ(clock.drift(logical), Time(5000));
  // Drift is the argument's time minus the clock's own, so swapping the two flips the sign: 3000 -
  // 8000 = -5000.
  EXPECT_EQ(logical.drift(&clock), Time(-5000));
  EXPECT_EQ(clock.drift(static_cast<const GenericClock*>(nullptr)), Time(0));
  EXPECT_EQ(clock.drift(clock), Time(0));
}

TEST_F(ClockTest, DriftFollowsTheSubtractionRules) {
  CountingClock atMax;
  atMax.mNow = Time::MAX;
  EXPECT_EQ(simu.drift(atMax), Time::MAX);
  // Zero minus Time::MAX gives Time::MIN, not an ordinary negated value.
  EXPECT_EQ(atMax.drift(simu), Time::MIN);
}

TEST(LinuxClock, StartsNearZeroAndWaitsAtLeastUntilTheDate) {
  LinuxClock wall("linux_clock");
  const Time start = wall.time();
  EXPECT_GE(start, Time(0));
  const Time date = start + Time(2000);
  wall.wait(date);
  // Real time keeps running after the wait, so only a lower bound can be checked.
  EXPECT_GE(wall.time(), date);
  wall.wait(Time(0));  // a past date returns at once
  EXPECT_GE(wall.time(), date);
}

}  // namespace

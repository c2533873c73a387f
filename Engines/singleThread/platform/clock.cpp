/*
 * Stacks clocks that read one another: a Clock is an offset from a LogicalClock, whose stored time
 * is taken from a PlatformClock on update and reset and drives it on wait. The links are plain
 * pointers that no destructor frees, so a linked clock must outlive its readers. A null link is
 * accepted.
 */
#include "clock.hpp"

#include <cstdlib>
#include <cstring>

GenericClock::GenericClock() : mName(nullptr) {}

GenericClock::GenericClock(const char* name) : mName(name ? strdup(name) : nullptr) {}

GenericClock::~GenericClock() { std::free(mName); }

// Takes ownership of `name`, which must come from malloc or strdup because it is released with
// free. Passing the current pointer changes nothing.
void GenericClock::setName(char* name) {
  if (name == mName) return;
  std::free(mName);
  mName = name;
}

// Positive when the other clock is ahead: 3 here and 5 there give 2.
QUN::Time GenericClock::drift(const GenericClock& clock) const {
  // This clock is read first.
  QUN::Time mine = time();
  QUN::Time theirs = clock.time();
  return theirs - mine;
}

QUN::Time GenericClock::drift(const GenericClock* clock) const {
  if (clock == nullptr) return QUN::Time(0);
  return drift(*clock);
}

SimuClock::SimuClock(const char* name) : PlatformClock(name), mTime(0) {}

SimuClock::~SimuClock() {}

QUN::Time SimuClock::time() const { return mTime; }

// Jumps to the date at once; an earlier date does not turn time back.
void SimuClock::wait(const QUN::Time& date) {
  if (mTime < date) mTime = date;
}

LogicalClock::LogicalClock(const char* name, PlatformClock& platform)
    : GenericClock(name), mPlatformClock(&platform), mTime(0) {}

LogicalClock::LogicalClock(const char* name, PlatformClock* platform)
    : GenericClock(name), mPlatformClock(platform), mTime(0) {}

LogicalClock::~LogicalClock() {}

QUN::Time LogicalClock::time() const { return mTime; }

void LogicalClock::wait(const QUN::Time& date) {
  if (time() < date) {
    // Logical time is already the target while the platform clock catches up.
    mTime = date;
    if (mPlatformClock) mPlatformClock->wait(date);
  }
}

void LogicalClock::update() {
  if (mPlatformClock) mTime = mPlatformClock->time();
}

// Realigns the logical time with the platform clock's, as at the start of a run.
void LogicalClock::reset() {
  mTime = mPlatformClock ? mPlatformClock->time() : QUN::Time(0);
}

// Sets the logical time without driving the platform clock.
void LogicalClock::setTime(const QUN::Time& time) { mTime = time; }

Clock::Clock(const char* name, const LogicalClock& logical)
    : GenericClock(name),
      mLogicalClock(&logical),
      mResetTime(0),
      mStopped(false),
      mIntermediateTime(0) {}

Clock::Clock(const char* name, const LogicalClock* logical)
    : GenericClock(name),
      mLogicalClock(logical),
      mResetTime(0),
      mStopped(false),
      mIntermediateTime(0) {}

Clock::~Clock() {}

QUN::Time Clock::logicalTime() const {
  return mLogicalClock ? mLogicalClock->time() : QUN::Time(0);
}

// While stopped, the frozen reading is returned and mResetTime is ignored.
QUN::Time Clock::time() const {
  if (mStopped) return mIntermediateTime;
  return logicalTime() - mResetTime;
}

void Clock::reset() {
  if (mStopped)
    mIntermediateTime = QUN::Time(0);
  else
    mResetTime = logicalTime();
}

void Clock::stop() {
  if (mStopped) return;
  mIntermediateTime = time();
  mStopped = true;
}

// Moves the origin so that the pause does not count: stopped at 5 and resumed at logical time 20,
// the origin becomes 15 and reading continues from 5.
void Clock::go() {
  if (!mStopped) return;
  mResetTime = logicalTime() - mIntermediateTime;
  mStopped = false;
}

// Makes the clock read time now, running or stopped.
void Clock::setTime(const QUN::Time& time) {
  if (mStopped)
    mIntermediateTime = time;
  else
    mResetTime = logicalTime() - time;
}

/*
 * Counts microseconds from gettimeofday and subtracts the reading taken at construction, so dates
 * start from zero; a raw reading of 2 s and 5 us is 2000005.
 */
#include "linux-clock.hpp"

#include <sys/time.h>

LinuxClock::LinuxClock(const char* name) : PlatformClock(name), mStart(TIME()) {}

LinuxClock::~LinuxClock() {}

QUN::Time LinuxClock::TIME() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return QUN::Time(static_cast<long long>(tv.tv_sec) * 1000000LL +
                   static_cast<long long>(tv.tv_usec));
}

QUN::Time LinuxClock::time() const { return TIME() - mStart; }

// Busy wait: the real-time mode's way of letting time pass.
void LinuxClock::wait(const QUN::Time& date) {
  while (time() < date) {
  }
}

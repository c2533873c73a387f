// Wall-clock platform clock: microseconds since construction; waiting busy-polls.
#ifndef QUN_LINUX_CLOCK_HPP
#define QUN_LINUX_CLOCK_HPP

#include "clock.hpp"

class LinuxClock : public PlatformClock {
 public:
  LinuxClock(const char* name);
  ~LinuxClock() override;

  QUN::Time time() const override;
  void wait(const QUN::Time& date) override;

  QUN::Time mStart;

 protected:
  // Absolute wall time in microseconds.
  static QUN::Time TIME();
};

#endif

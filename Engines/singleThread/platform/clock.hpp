// Clocks: platform clocks give physical time (simulated or wall), the logical clock is the
// engine's "now", and model clocks read the logical time relative to their last reset.
#ifndef QUN_CLOCK_HPP
#define QUN_CLOCK_HPP

#include "qun-time.hpp"

class GenericClock {
 public:
  GenericClock();
  GenericClock(const char* name);
  virtual ~GenericClock();
  // A clock owns its name; copies would free it twice.
  GenericClock(const GenericClock&) = delete;
  GenericClock& operator=(const GenericClock&) = delete;

  virtual QUN::Time time() const = 0;

  char* name() const { return mName; }
  // Takes ownership of name (a malloc'ed string or null); the previous name is released.
  void setName(char* name);

  // Offset to add to a date of this clock to get the same instant on clock.
  QUN::Time drift(const GenericClock& clock) const;
  QUN::Time drift(const GenericClock* clock) const;

  char* mName;
};

class PlatformClock : public GenericClock {
 public:
  PlatformClock() {}
  PlatformClock(const char* name) : GenericClock(name) {}
  ~PlatformClock() override {}

  QUN::Time time() const override = 0;
  virtual void wait(const QUN::Time& date) = 0;
};

class SimuClock : public PlatformClock {
 public:
  SimuClock(const char* name);
  ~SimuClock() override;

  QUN::Time time() const override;
  void wait(const QUN::Time& date) override;

  QUN::Time mTime;
};

class LogicalClock : public GenericClock {
 public:
  LogicalClock(const char* name, PlatformClock& platform);
  // The settings object builds one without platform clock for exploration; such a clock only
  // answers time().
  LogicalClock(const char* name, PlatformClock* platform);
  ~LogicalClock() override;

  QUN::Time time() const override;
  PlatformClock& platformClock() const { return *mPlatformClock; }
  bool hasPlatformClock() const { return mPlatformClock != nullptr; }
  void wait(const QUN::Time& date);
  void update();
  void reset();
  void setTime(const QUN::Time& time);

  // Kept as a pointer rather than a reference so that the exploration clock (no platform
  // clock) is well-formed.
  PlatformClock* mPlatformClock;
  QUN::Time mTime;
};

class Clock : public GenericClock {
 public:
  Clock(const char* name, const LogicalClock& logical);
  // A null logical clock reads as a logical time stuck at 0.
  Clock(const char* name, const LogicalClock* logical);
  ~Clock() override;

  QUN::Time time() const override;
  void reset();
  void stop();
  void go();
  bool isStopped() const { return mStopped; }
  void setTime(const QUN::Time& time);

  const LogicalClock* mLogicalClock;
  QUN::Time mResetTime;
  bool mStopped;
  QUN::Time mIntermediateTime;

 private:
  QUN::Time logicalTime() const;
};

#endif

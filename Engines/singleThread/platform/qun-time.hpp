// Time values of the engine: signed microseconds, with MIN and MAX standing for minus and plus
// infinity in sums and differences (the left operand is looked at first).
#ifndef QUN_QUN_TIME_HPP
#define QUN_QUN_TIME_HPP

#include <cstdint>
#include <iosfwd>

namespace QUN {

class Time {
 public:
  static const Time MIN;
  static const Time MAX;

  Time() : mTime(0) {}
  Time(int t) : mTime(t) {}
  Time(long t) : mTime(t) {}
  Time(const long long& t) : mTime(t) {}
  Time(const double& t) : mTime(static_cast<int64_t>(t)) {}
  Time(const Time& t) = default;
  Time& operator=(const Time& t) = default;

  Time& operator+=(const Time& t);
  Time& operator-=(const Time& t);
  Time operator+(const Time& t) const { Time r(*this); r += t; return r; }
  Time operator-(const Time& t) const { Time r(*this); r -= t; return r; }
  Time operator-() const;

  bool operator<(const Time& t) const { return mTime < t.mTime; }
  bool operator<=(const Time& t) const { return mTime <= t.mTime; }
  bool operator>(const Time& t) const { return mTime > t.mTime; }
  bool operator>=(const Time& t) const { return mTime >= t.mTime; }
  bool operator==(const Time& t) const { return mTime == t.mTime; }
  bool operator!=(const Time& t) const { return mTime != t.mTime; }

  operator double() const { return static_cast<double>(mTime); }
  explicit operator int() const { return static_cast<int>(mTime); }
  explicit operator long() const { return static_cast<long>(mTime); }

  int64_t value() const { return mTime; }
  bool isInfinite() const { return mTime == kMin || mTime == kMax; }

 private:
  static constexpr int64_t kMin = -2147483648LL;
  static constexpr int64_t kMax = 2147483647LL;
  int64_t mTime;
};

std::ostream& operator<<(std::ostream& os, const Time& t);
std::istream& operator>>(std::istream& is, Time& t);

}  // namespace QUN

#endif

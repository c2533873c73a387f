// Time values of the engine: signed microseconds, with MIN and MAX standing for minus and plus
// infinity in sums and differences (the left operand is looked at first).
#ifndef QUN_QUN_TIME_HPP
#define QUN_QUN_TIME_HPP

#include <cstdint>
#include <iosfwd>
#include <type_traits>

namespace QUN {

class Time {
 public:
  static const Time MIN;
  static const Time MAX;

  // constexpr so that MIN and MAX are constant-initialised, before any other module's
  // static initialisation can read them.
  constexpr Time() : mTime(0) {}
  constexpr Time(int t) : mTime(t) {}
  constexpr Time(long t) : mTime(t) {}
  constexpr Time(const long long& t) : mTime(t) {}
  constexpr Time(unsigned int t) : mTime(t) {}
  constexpr Time(unsigned long t) : mTime(static_cast<int64_t>(t)) {}
  constexpr Time(const unsigned long long& t) : mTime(static_cast<int64_t>(t)) {}
  // Truncates toward zero.
  constexpr Time(const double& t) : mTime(static_cast<int64_t>(t)) {}
  Time(const Time& t) = default;
  Time& operator=(const Time& t) = default;

  // Inline: evaluation and exploration do little else than add and compare times.
  Time& operator+=(const Time& t) {
    if (isInfinite()) return *this;
    if (t.isInfinite()) {
      mTime = t.mTime;
      return *this;
    }
    mTime = wrappingAdd(mTime, t.mTime);
    return *this;
  }
  Time& operator-=(const Time& t) {
    if (isInfinite()) return *this;
    if (t.mTime == kMax) {
      mTime = kMin;
      return *this;
    }
    if (t.mTime == kMin) {
      mTime = kMax;
      return *this;
    }
    mTime = wrappingSub(mTime, t.mTime);
    return *this;
  }
  Time operator+(const Time& t) const { Time r(*this); r += t; return r; }
  Time operator-(const Time& t) const { Time r(*this); r -= t; return r; }
  // Negation that maps MIN and MAX onto each other.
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

  int64_t mTime;

 private:
  static constexpr int64_t kMin = -2147483648LL;
  static constexpr int64_t kMax = 2147483647LL;
  // Finite sums are plain 64-bit sums; done in unsigned arithmetic so that an overflow wraps
  // instead of being undefined.
  static int64_t wrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  }
  static int64_t wrappingSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
  }
};

// Mixed forms with plain numbers: without them `t < 5` or `t + 5` would be ambiguous between
// Time's own operators and the built-in ones reached through the conversion to double.
template <class N>
using IfNumber = typename std::enable_if<std::is_arithmetic<N>::value, int>::type;

template <class N, IfNumber<N> = 0> Time operator+(const Time& a, N b) { return a + Time(b); }
template <class N, IfNumber<N> = 0> Time operator+(N a, const Time& b) { return Time(a) + b; }
template <class N, IfNumber<N> = 0> Time operator-(const Time& a, N b) { return a - Time(b); }
template <class N, IfNumber<N> = 0> Time operator-(N a, const Time& b) { return Time(a) - b; }
template <class N, IfNumber<N> = 0> bool operator<(const Time& a, N b) { return a < Time(b); }
template <class N, IfNumber<N> = 0> bool operator<(N a, const Time& b) { return Time(a) < b; }
template <class N, IfNumber<N> = 0> bool operator<=(const Time& a, N b) { return a <= Time(b); }
template <class N, IfNumber<N> = 0> bool operator<=(N a, const Time& b) { return Time(a) <= b; }
template <class N, IfNumber<N> = 0> bool operator>(const Time& a, N b) { return a > Time(b); }
template <class N, IfNumber<N> = 0> bool operator>(N a, const Time& b) { return Time(a) > b; }
template <class N, IfNumber<N> = 0> bool operator>=(const Time& a, N b) { return a >= Time(b); }
template <class N, IfNumber<N> = 0> bool operator>=(N a, const Time& b) { return Time(a) >= b; }
template <class N, IfNumber<N> = 0> bool operator==(const Time& a, N b) { return a == Time(b); }
template <class N, IfNumber<N> = 0> bool operator==(N a, const Time& b) { return Time(a) == b; }
template <class N, IfNumber<N> = 0> bool operator!=(const Time& a, N b) { return a != Time(b); }
template <class N, IfNumber<N> = 0> bool operator!=(N a, const Time& b) { return Time(a) != b; }

std::ostream& operator<<(std::ostream& os, const Time& t);
std::istream& operator>>(std::istream& is, Time& t);

}  // namespace QUN

#endif

#include "qun-time.hpp"

#include <istream>
#include <limits>
#include <ostream>

namespace QUN {

namespace {
// Finite sums are plain 64-bit sums; done in unsigned arithmetic so that an overflow wraps
// instead of being undefined.
int64_t wrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
}  // namespace

// Constant-initialised (constexpr constructor), so usable from any static initialiser.
const Time Time::MIN(static_cast<long long>(Time::kMin));
const Time Time::MAX(static_cast<long long>(Time::kMax));

Time& Time::operator+=(const Time& t) {
  if (isInfinite()) return *this;
  if (t.isInfinite()) {
    mTime = t.mTime;
    return *this;
  }
  mTime = wrappingAdd(mTime, t.mTime);
  return *this;
}

Time& Time::operator-=(const Time& t) {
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

Time Time::operator-() const {
  if (mTime == kMax) return MIN;
  if (mTime == kMin) return MAX;
  return Time(static_cast<long long>(wrappingSub(0, mTime)));
}

std::ostream& operator<<(std::ostream& os, const Time& t) {
  if (t.isInfinite()) return os << "_";
  return os << (t.mTime / 1000) << "ms";
}

// The text is in milliseconds. A number whose microsecond value would not fit fails the
// stream instead of overflowing.
std::istream& operator>>(std::istream& is, Time& t) {
  long long ms = 0;
  if (!(is >> ms)) return is;
  const long long limit = std::numeric_limits<long long>::max() / 1000;
  if (ms > limit || ms < -limit) {
    is.setstate(std::ios::failbit);
    return is;
  }
  t = Time(ms * 1000LL);
  return is;
}

}  // namespace QUN

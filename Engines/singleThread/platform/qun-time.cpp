#include "qun-time.hpp"

#include <istream>
#include <limits>
#include <ostream>

namespace QUN {

// Constant-initialised (constexpr constructor), so usable from any static initialiser.
const Time Time::MIN(static_cast<long long>(Time::kMin));
const Time Time::MAX(static_cast<long long>(Time::kMax));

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

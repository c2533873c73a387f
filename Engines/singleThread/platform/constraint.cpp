/*
 * Represents sets of dates as lists of closed intervals over discrete time, each with an urgency,
 * a dominated mark and an observable mark. position() finds a date by binary search, and the date
 * queries, intersect() and through it the set operators rest on it, so the intervals have to be
 * sorted and disjoint. The set operators first shift the operand onto this constraint's clock,
 * then edit the list in place. Subtraction removes dates or, with mDomination on, only marks them
 * until applyDomination() drops them.
 */
#include "constraint.hpp"

#include <climits>
#include <ostream>

#include "clock.hpp"

using QUN::Time;

// ---------------------------------------------------------------------------------------------
// Interval

Interval::Interval()
    : mLow(Time::MAX), mHigh(Time::MIN), mDominated(false), mUrgency(LAZY), mObservable(true) {}

Interval::Interval(Time low, Time high, Urgency urgency, bool dominated, bool observable)
    : mLow(low), mHigh(high), mDominated(dominated), mUrgency(urgency), mObservable(observable) {}

Interval::Interval(const Time& low, const Time& high, const Interval& interval)
    : mLow(low),
      mHigh(high),
      mDominated(interval.mDominated),
      mUrgency(interval.mUrgency),
      mObservable(interval.mObservable) {}

Interval::Interval(const Time& low, const Time& high, const Interval& interval, bool dominated)
    : mLow(low),
      mHigh(high),
      mDominated(dominated),
      mUrgency(interval.mUrgency),
      mObservable(interval.mObservable) {}

Interval::Interval(const Interval& interval, bool dominated, Urgency urgency, bool observable)
    : mLow(interval.mLow),
      mHigh(interval.mHigh),
      mDominated(dominated),
      mUrgency(urgency),
      mObservable(observable) {}

bool Interval::in(const Interval& interval) const {
  return interval.empty() || (mLow <= interval.mLow && interval.mHigh <= mHigh);
}

// Needs room on both sides: [0,10] has [3,5] inside, but not [0,5].
bool Interval::inside(const Interval& interval) const {
  return !interval.empty() && mLow < interval.mLow && interval.mHigh < mHigh;
}

Interval& Interval::operator=(const Interval& interval) {
  if (this != &interval) {
    mLow = interval.mLow;
    mHigh = interval.mHigh;
    mDominated = interval.mDominated;
    mUrgency = interval.mUrgency;
    mObservable = interval.mObservable;
  }
  return *this;
}

Interval& Interval::operator+=(const Time& delay) {
  mLow += delay;
  mHigh += delay;
  return *this;
}

Interval& Interval::operator-=(const Time& delay) {
  mLow -= delay;
  mHigh -= delay;
  return *this;
}

Interval Interval::operator+(const Time& delay) const {
  Interval result(*this);
  result += delay;
  return result;
}

Interval Interval::operator-(const Time& delay) const {
  Interval result(*this);
  result -= delay;
  return result;
}

// Disjoint operands leave crossed bounds: [0,3] and [5,9] give low 5 and high 3, which holds no
// date. The greater urgency wins, one observable side is enough, and the dominated mark stays that
// of the left side.
Interval& Interval::operator&=(const Interval& interval) {
  if (interval.mLow > mLow) mLow = interval.mLow;
  if (interval.mHigh < mHigh) mHigh = interval.mHigh;
  if (interval.mUrgency > mUrgency) mUrgency = interval.mUrgency;
  mObservable = mObservable || interval.mObservable;
  return *this;
}

// Always leaves one piece: when interval lies strictly inside, only the left part remains.
Interval& Interval::operator-=(const Interval& interval) {
  if (empty() || interval.empty()) return *this;
  // Without this, a disjoint operand would stretch a bound up to it.
  if (interval.mHigh < mLow || mHigh < interval.mLow) return *this;
  if (*this <= interval) {
    setEmpty();
    return *this;
  }
  // Time is discrete, so the cut ends one unit beside the removed part: [0,10] minus [4,6] leaves
  // [0,3], and minus [0,4] leaves [5,10].
  if (mLow < interval.mLow) {
    mHigh = interval.mLow - Time(1);
  } else if (interval.mHigh < mHigh) {
    mLow = interval.mHigh + Time(1);
  }
  return *this;
}

// The comparisons test containment, not order in time. The strict form needs both bounds inside,
// so [0,5] is <= [0,10] but not < it.
bool Interval::operator<(const Interval& other) const {
  return other.mLow < mLow && mHigh < other.mHigh;
}

bool Interval::operator<=(const Interval& other) const {
  return other.mLow <= mLow && mHigh <= other.mHigh;
}

bool Interval::operator>(const Interval& other) const { return other < *this; }

bool Interval::operator>=(const Interval& other) const { return other <= *this; }

// Only dates count: urgency and the marks are ignored, and two empty intervals are equal whatever
// their bounds.
bool Interval::operator==(const Interval& other) const {
  if (empty() || other.empty()) return empty() && other.empty();
  return mLow == other.mLow && mHigh == other.mHigh;
}

bool Interval::operator!=(const Interval& other) const { return !(*this == other); }

// Moves the start earlier so that the dates leading up to the interval are covered too: [10,20]
// with delay 3 becomes [7,20]. A delay of MIN removes the lower limit altogether.
void Interval::applyDelay(const Time& delay) {
  if (delay == Time(0) || empty() || mLow == Time::MIN) return;
  if (delay == Time::MIN) {
    mLow = Time::MIN;
    return;
  }
  mLow -= delay;
}

std::ostream& operator<<(std::ostream& os, const Interval& interval) {
  if (interval.empty()) return os << "empty";
  switch (interval.urgency()) {
    case LAZY:
      os << "lazy ";
      break;
    case DELAYABLE:
      os << "delayable ";
      break;
    case EAGER:
      os << "eager ";
      break;
  }
  return os << "(" << interval.low() << "," << interval.high() << ")";
}

// ---------------------------------------------------------------------------------------------
// Constraint: construction and index ranges

Constraint::Constraint(const GenericClock* clock, Interval interval)
    : mClock(clock), mDisplayClock(clock), mDomination(false), mDelay(0) {
  mIntervals.push_back(interval);
}

Constraint::Constraint(Interval interval)
    : mClock(nullptr), mDisplayClock(nullptr), mDomination(false), mDelay(0) {
  mIntervals.push_back(interval);
}

Constraint::Constraint(const GenericClock* clock, Time low, Time high, Urgency urgency)
    : mClock(clock), mDisplayClock(clock), mDomination(false), mDelay(0) {
  mIntervals.push_back(Interval(low, high, urgency, false, true));
}

Constraint::Constraint(const Constraint& constraint)
    : mClock(constraint.mClock),
      mDisplayClock(constraint.mDisplayClock),
      mDomination(constraint.mDomination),
      mDelay(constraint.mDelay),
      mIntervals(constraint.mIntervals) {}

Constraint& Constraint::operator=(const Constraint& constraint) {
  if (this != &constraint) {
    mClock = constraint.mClock;
    mDisplayClock = constraint.mDisplayClock;
    mDomination = constraint.mDomination;
    mDelay = constraint.mDelay;
    mIntervals = constraint.mIntervals;
  }
  return *this;
}

Constraint::~Constraint() {}

// One lazy interval over the whole time line is the neutral start for intersections. The clocks
// stay as they were.
void Constraint::reset() {
  mIntervals.clear();
  mDomination = false;
  mDelay = Time(0);
  mIntervals.push_back(Interval(Time::MIN, Time::MAX, LAZY, false, true));
}

// Both bounds are inclusive and corrected in place: with three intervals, -2 to INT_MAX becomes 0
// to 2. False means that no index is left, so callers may pass a high below low to ask for
// nothing.
bool Constraint::clampRange(int& low, int& high) const {
  const int count = static_cast<int>(mIntervals.size());
  if (low < 0) low = 0;
  if (high >= count) high = count - 1;
  return low <= high;
}

bool Constraint::erase(int low, int high) {
  if (!clampRange(low, high)) return false;
  mIntervals.erase(mIntervals.begin() + low, mIntervals.begin() + high + 1);
  return true;
}

bool Constraint::erase(int index) { return erase(index, index); }

// Clamps the index and ignores empty intervals, but does not look at the neighbours: the caller
// must pick the index that keeps the dates in order.
void Constraint::insert(int index, const Interval& interval) {
  if (interval.empty()) return;
  const int count = static_cast<int>(mIntervals.size());
  if (index < 0) index = 0;
  if (index > count) index = count;
  mIntervals.insert(mIntervals.begin() + index, interval);
}

bool Constraint::setDominated(int low, int high, bool dominated) {
  if (!clampRange(low, high)) return false;
  for (int i = low; i <= high; ++i) mIntervals[i].setDominated(dominated);
  return true;
}

void Constraint::setAllDominated(bool dominated) {
  for (Interval& interval : mIntervals) interval.setDominated(dominated);
}

bool Constraint::setUrgency(int low, int high, Urgency urgency) {
  if (!clampRange(low, high)) return false;
  for (int i = low; i <= high; ++i) mIntervals[i].setUrgency(urgency);
  return true;
}

bool Constraint::setMaxUrgency(int low, int high, Urgency urgency) {
  if (!clampRange(low, high)) return false;
  for (int i = low; i <= high; ++i) mIntervals[i].setMaxUrgency(urgency);
  return true;
}

bool Constraint::existUrgency(int low, int high, Urgency urgency) const {
  if (!clampRange(low, high)) return false;
  for (int i = low; i <= high; ++i)
    if (mIntervals[i].urgency() == urgency) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Constraint: location and queries

int Constraint::position(const Time& time, int& after) const {
  if (mIntervals.empty()) {
    after = -1;
    return -1;
  }
  int lo = 0;
  int hi = static_cast<int>(mIntervals.size()) - 1;
  while (lo != hi) {
    const int mid = lo + (hi - lo) / 2;
    if (time <= mIntervals[mid].high())
      hi = mid;
    else
      lo = mid + 1;
  }
  const Interval& found = mIntervals[lo];
  if (found.in(time)) {
    after = -1;
    return lo;
  }
  after = time < found.low() ? lo : lo + 1;
  return -1;
}

int Constraint::position(const Time& time) const {
  int after;
  return position(time, after);
}

int Constraint::after(const Time& time) const {
  int after;
  position(time, after);
  return after;
}

// A result of -1 means that time precedes the first interval, so the cases where after() finds no
// gap, time inside an interval or an empty list, return -2 instead.
int Constraint::before(const Time& time) const {
  const int next = after(time);
  return next < 0 ? -2 : next - 1;
}

// Gives the inclusive index range of the pieces that interval overlaps. An end that falls in a gap
// moves inward: with [2,4] and [8,9], [3,8] gives 0 to 1, while [5,6] gives low 1 and high 0 and
// so false.
bool Constraint::intersect(const Interval& interval, int& low, int& high) const {
  if (mIntervals.empty()) {
    low = high = 0;
    return false;
  }
  int after;
  int index = position(interval.low(), after);
  low = index >= 0 ? index : after;
  index = position(interval.high(), after);
  high = index >= 0 ? index : after - 1;
  return low <= high;
}

bool Constraint::in(const Time& time) const { return position(time) >= 0; }

// Both ends must lie in the same piece: [2,5] is not in [0,3] and [4,9], although each of its
// dates is.
bool Constraint::in(const Interval& interval) const {
  const int index = position(interval.low());
  return index >= 0 && index == position(interval.high());
}

bool Constraint::observable(const Time& time) const {
  const int index = position(time);
  return index >= 0 && mIntervals[index].observable();
}

bool Constraint::urgent(const Time& time) const {
  const int index = position(time);
  if (index < 0) return false;
  const Interval& interval = mIntervals[index];
  switch (interval.urgency()) {
    case EAGER:
      return true;
    case DELAYABLE:
      return time == interval.high();
    default:
      return false;
  }
}

Time Constraint::next(const Time& time) const {
  int after;
  if (position(time, after) >= 0) return time;
  if (after >= 0 && after < static_cast<int>(mIntervals.size())) return mIntervals[after].low();
  return Time::MAX;
}

// Scans from the interval holding time, or the next one, to the first that is not lazy: a
// delayable one allows waiting until its end, an eager one until its start. At 3, a lazy [0,5]
// followed by a delayable [8,12] gives 12.
Time Constraint::deadline(const Time& time) const {
  if (mIntervals.empty()) return Time::MAX;
  int after;
  const int index = position(time, after);
  if (index >= 0 && mIntervals[index].urgency() == EAGER) return time;
  const int count = static_cast<int>(mIntervals.size());
  for (int i = index >= 0 ? index : after; i >= 0 && i < count; ++i) {
    const Interval& interval = mIntervals[i];
    if (interval.urgency() == DELAYABLE) return interval.high();
    if (interval.urgency() == EAGER) return interval.low();
  }
  return Time::MAX;
}

Time Constraint::observableDeadline(const Time& time) const {
  if (mIntervals.empty()) return Time::MAX;
  int after;
  const int index = position(time, after);
  if (index >= 0 && mIntervals[index].urgency() == EAGER && mIntervals[index].observable())
    return time;
  const int count = static_cast<int>(mIntervals.size());
  for (int i = index >= 0 ? index : after; i >= 0 && i < count; ++i) {
    const Interval& interval = mIntervals[i];
    if (!interval.observable()) continue;
    if (interval.urgency() == DELAYABLE) return interval.high();
    if (interval.urgency() == EAGER) return interval.low();
  }
  return Time::MAX;
}

// Tests the order that position() needs. Touching pieces such as [0,3] and [4,9] pass; a shared
// bound, as in [0,3] and [3,9], fails.
bool Constraint::check() const {
  const size_t count = mIntervals.size();
  for (size_t i = 0; i < count; ++i) {
    if (mIntervals[i].high() < mIntervals[i].low()) return false;
    if (i + 1 < count && !(mIntervals[i + 1].low() > mIntervals[i].high())) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const Constraint& constraint) {
  Time offset(0);
  if (constraint.mClock) offset = constraint.mClock->drift(constraint.mDisplayClock);
  bool first = true;
  for (const Interval& interval : constraint.mIntervals) {
    if (!first) os << " or ";
    first = false;
    os << (interval + offset);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const Constraint* constraint) {
  if (constraint == nullptr) return os << "lazy";
  return os << *constraint;
}

// ---------------------------------------------------------------------------------------------
// Constraint: set algebra

Time Constraint::alignment(const Constraint& constraint) const {
  // Callers subtract the drift from the operand's dates to bring them onto this clock. Without a
  // clock here, the dates are taken unshifted.
  if (mClock == nullptr) return Time(0);
  return mClock->drift(constraint.mClock);
}

Constraint& Constraint::operator+=(const Time& delay) {
  if (delay == Time(0)) return *this;
  for (Interval& interval : mIntervals) interval += delay;
  return *this;
}

Constraint& Constraint::operator-=(const Time& delay) {
  if (delay == Time(0)) return *this;
  for (Interval& interval : mIntervals) interval -= delay;
  return *this;
}

// Keeps what the two lists share. lastIntersected is the index of the last finished piece, so
// pieces between it and the next overlap, and those after the final overlap, are erased.
Constraint& Constraint::operator&=(const Constraint& constraint) {
  // The loop edits mIntervals while reading the operand's, so subjecting an object to itself needs
  // a copy.
  if (&constraint == this) {
    const Constraint copy(constraint);
    return *this &= copy;
  }
  const Time offset = alignment(constraint);
  const int operands = static_cast<int>(constraint.mIntervals.size());
  int lastIntersected = -1;
  for (int i = 0; i < operands; ++i) {
    const Interval operand = constraint.mIntervals[i] - offset;
    // An empty operand piece holds no date; locating its bounds would be meaningless.
    if (operand.empty()) continue;
    int low, high;
    if (!intersect(operand, low, high)) continue;
    if (i + 1 < operands) {
      const Time nextLow = (constraint.mIntervals[i + 1] - offset).low();
      const Interval& last = mIntervals[high];
      // The cut below would lose the rest of last, which the next operand interval still needs.
      // For [0,20] with [2,5] and [8,10], [6,20] is set aside before [0,20] shrinks to [2,5], and
      // the next round cuts it to [8,10].
      if (last.in(nextLow)) insert(high + 1, Interval(operand.high() + Time(1), last.high(), last));
    }
    for (int k = low; k <= high; ++k) mIntervals[k] &= operand;
    int removed = 0;
    if (erase(lastIntersected + 1, low - 1)) removed = low - 1 - (lastIntersected + 1) + 1;
    lastIntersected = high - removed;
  }
  erase(lastIntersected + 1, INT_MAX);
  return *this;
}

Constraint& Constraint::operator|=(const Constraint& constraint) {
  if (&constraint == this) {
    const Constraint copy(constraint);
    return *this |= copy;
  }
  const Time offset = alignment(constraint);
  for (const Interval& source : constraint.mIntervals) {
    const Interval operand = source - offset;
    int low, high;
    intersect(operand, low, high);
    insert(low, operand);
  }
  clean();
  return *this;
}

// Widens each operand interval to the left by mDelay, then takes it out. With mDomination on, the
// covered part becomes a separate dominated piece: [0,10] minus [4,6] gives [0,3], dominated [4,6]
// and [7,10].
Constraint& Constraint::operator-=(const Constraint& constraint) {
  if (&constraint == this) {
    const Constraint copy(constraint);
    return *this -= copy;
  }
  const Time offset = alignment(constraint);
  for (const Interval& source : constraint.mIntervals) {
    Interval operand = source - offset;
    operand.applyDelay(mDelay);
    if (operand.empty()) continue;
    int low, high;
    if (!intersect(operand, low, high)) continue;

    // A copy, because the insertions below can move the vector's storage.
    const Interval first = mIntervals[low];
    // Strictly within one interval, the operand leaves two remainders, which Interval's own
    // subtraction cannot return. A piece already dominated needs no split when marking.
    if (first.low() < operand.low() && operand.high() < first.high() &&
        !(mDomination && first.dominated())) {
      insert(low + 1, Interval(operand.high() + Time(1), first.high(), first));
      mIntervals[low].setHigh(operand.low() - Time(1));
      if (mDomination)
        insert(low + 1,
               Interval(operand.low(), operand.high(), first.urgency(), true, first.observable()));
      continue;
    }

    if (!mDomination) {
      // Trims both ends and erases what is covered whole. From [0,4], [6,7] and [9,12],
      // subtracting [3,10] leaves [0,2] and [11,12], and the range left for erase() is the middle
      // piece. If low equals high, the second subtraction finds nothing more to cut.
      mIntervals[low] -= operand;
      if (!mIntervals[low].empty()) ++low;
      mIntervals[high] -= operand;
      if (!mIntervals[high].empty()) --high;
      erase(low, high);
      continue;
    }

    const Interval last = mIntervals[high];
    const bool splitLeft = !first.dominated() && first.low() < operand.low() &&
                           operand.low() <= first.high();
    const bool splitRight = !last.dominated() && last.low() <= operand.high() &&
                            operand.high() < last.high();
    if (splitLeft) {
      // The covered part goes in behind the piece, which pushes high up by one; low then steps
      // past the uncovered part so that it is not marked.
      insert(low + 1,
             Interval(operand.low(), first.high(), first.urgency(), true, first.observable()));
      ++high;
      mIntervals[low] -= operand;
      ++low;
    }
    if (splitRight) {
      // Here the covered part goes in front, and the uncovered rest moves to high + 1, outside the
      // range marked below. For [0,4] and [6,9] with operand [3,7] this gives [0,2], dominated
      // [3,4] and [6,7], then [8,9].
      insert(high, Interval(last.low(), operand.high(), last.urgency(), true, last.observable()));
      mIntervals[high + 1] -= operand;
    }
    setDominated(low, high, true);
  }
  clean();
  return *this;
}

// Drops empty pieces and joins neighbours one unit apart whose marks agree. i stays put after an
// erase, so an extended piece is compared with the next one too.
void Constraint::clean() {
  size_t i = 0;
  bool haveKept = false;
  while (i < mIntervals.size()) {
    const Interval& current = mIntervals[i];
    if (current.empty()) {
      mIntervals.erase(mIntervals.begin() + i);
      continue;
    }
    if (haveKept) {
      // The kept interval is always the one just before i.
      Interval& kept = mIntervals[i - 1];
      // Joining must not move a deadline. Lazy [0,3] and delayable [4,9] can become a delayable
      // [0,9], as the limit is 9 both times. A delayable piece in front stays apart because its
      // own end is its limit, and lazy before eager stays apart because urgency would begin too
      // early.
      const bool compatibleUrgency =
          kept.urgency() != DELAYABLE &&
          (current.urgency() == kept.urgency() ||
           (kept.urgency() == LAZY && current.urgency() == DELAYABLE));
      if (current.low() == kept.high() + Time(1) && current.dominated() == kept.dominated() &&
          compatibleUrgency && current.observable() == kept.observable()) {
        kept.setHigh(current.high());
        kept.setUrgency(current.urgency());
        mIntervals.erase(mIntervals.begin() + i);
        continue;
      }
    }
    haveKept = true;
    ++i;
  }
}

// Compacts in place and keeps the order; kept does not pass i, so no unread interval is
// overwritten. The list may end up empty.
void Constraint::applyDomination() {
  size_t kept = 0;
  for (size_t i = 0; i < mIntervals.size(); ++i)
    if (!mIntervals[i].dominated()) mIntervals[kept++] = mIntervals[i];
  mIntervals.resize(kept, Interval());
}

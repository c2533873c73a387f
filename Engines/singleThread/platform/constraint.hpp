// Intervals of dates with an urgency, and timing constraints: ordered sequences of disjoint
// intervals of one clock, with their queries and set algebra.
#ifndef QUN_CONSTRAINT_HPP
#define QUN_CONSTRAINT_HPP

#include <iosfwd>
#include <vector>

#include "qun-time.hpp"

class GenericClock;

// The numeric order is the urgency order.
enum Urgency { LAZY = 0, DELAYABLE = 1, EAGER = 2 };

// Closed range [mLow, mHigh]; empty when mLow > mHigh.
class Interval {
 public:
  // The canonical empty interval, lazy, not dominated, observable.
  Interval();
  Interval(QUN::Time low, QUN::Time high, Urgency urgency, bool dominated, bool observable);
  Interval(const Interval& interval)
      : mLow(interval.mLow),
        mHigh(interval.mHigh),
        mDominated(interval.mDominated),
        mUrgency(interval.mUrgency),
        mObservable(interval.mObservable) {}
  Interval(const QUN::Time& low, const QUN::Time& high, const Interval& interval);
  Interval(const QUN::Time& low, const QUN::Time& high, const Interval& interval, bool dominated);
  Interval(const Interval& interval, bool dominated, Urgency urgency, bool observable);
  virtual ~Interval() {}

  const QUN::Time& low() const { return mLow; }
  const QUN::Time& high() const { return mHigh; }
  void setLow(const QUN::Time& low) { mLow = low; }
  void setHigh(const QUN::Time& high) { mHigh = high; }
  bool dominated() const { return mDominated; }
  void setDominated(bool dominated) { mDominated = dominated; }
  Urgency urgency() const { return mUrgency; }
  void setUrgency(Urgency urgency) { mUrgency = urgency; }
  void setMaxUrgency(Urgency urgency) {
    if (urgency > mUrgency) mUrgency = urgency;
  }
  bool observable() const { return mObservable; }
  void setObservable(bool observable) { mObservable = observable; }
  void setMaxObservable(bool observable) { mObservable = mObservable || observable; }

  bool empty() const { return mLow > mHigh; }
  void setEmpty() {
    mLow = QUN::Time::MAX;
    mHigh = QUN::Time::MIN;
  }
  // Exactly one date.
  bool singleton() const { return mLow == mHigh; }
  bool in(const QUN::Time& t) const { return mLow <= t && t <= mHigh; }
  // Strictly between the bounds.
  bool inside(const QUN::Time& t) const { return mLow < t && t < mHigh; }
  // interval is included in this one (an empty interval is in every interval).
  bool in(const Interval& interval) const;
  // interval lies strictly inside this one on both sides.
  bool inside(const Interval& interval) const;

  Interval& operator=(const Interval& interval);
  Interval& operator+=(const QUN::Time& delay);
  Interval& operator-=(const QUN::Time& delay);
  Interval operator+(const QUN::Time& delay) const;
  Interval operator-(const QUN::Time& delay) const;
  Interval& operator&=(const Interval& interval);
  Interval& operator-=(const Interval& interval);

  // Inclusion orders on the bounds; == and != compare the sets of dates (all empty intervals
  // are equal), attributes are ignored.
  bool operator<(const Interval& other) const;
  bool operator<=(const Interval& other) const;
  bool operator>(const Interval& other) const;
  bool operator>=(const Interval& other) const;
  bool operator==(const Interval& other) const;
  bool operator!=(const Interval& other) const;

  // Widens the interval so that it starts delay earlier.
  void applyDelay(const QUN::Time& delay);

  QUN::Time mLow;
  QUN::Time mHigh;
  bool mDominated;
  Urgency mUrgency;
  bool mObservable;
};

std::ostream& operator<<(std::ostream& os, const Interval& interval);

// Invariant (see check()): every interval non-empty, each one starting strictly after the
// previous one ends.
class Constraint {
 public:
  Constraint(const GenericClock* clock, Interval interval);
  Constraint(Interval interval);
  Constraint(const GenericClock* clock, QUN::Time low, QUN::Time high, Urgency urgency);
  Constraint(const Constraint& constraint);
  Constraint& operator=(const Constraint& constraint);
  virtual ~Constraint();

  // Back to the single lazy interval [MIN, MAX]; domination off, no delay.
  void reset();
  void clear() { mIntervals.clear(); }

  const GenericClock* clock() const { return mClock; }
  void setClock(const GenericClock* clock) { mClock = clock; }
  const GenericClock* displayClock() const { return mDisplayClock; }
  void setDisplayClock(const GenericClock* clock) { mDisplayClock = clock; }
  bool domination() const { return mDomination; }
  void setDomination(bool domination) { mDomination = domination; }
  const QUN::Time& delay() const { return mDelay; }
  void setDelay(const QUN::Time& delay) { mDelay = delay; }
  unsigned int size() const { return static_cast<unsigned int>(mIntervals.size()); }
  bool empty() const { return mIntervals.empty(); }
  Interval operator[](unsigned int index) const { return mIntervals[index]; }
  Interval& operator[](unsigned int index) { return mIntervals[index]; }

  bool in(const QUN::Time& time) const;
  bool in(const Interval& interval) const;
  bool observable(const QUN::Time& time) const;
  bool urgent(const QUN::Time& time) const;
  // Earliest allowed date not before time; MAX when there is none.
  QUN::Time next(const QUN::Time& time) const;
  // Latest date up to which time may pass before this must happen; MAX when never.
  QUN::Time deadline(const QUN::Time& time) const;
  QUN::Time observableDeadline(const QUN::Time& time) const;
  bool check() const;

  Constraint& operator+=(const QUN::Time& delay);
  Constraint& operator-=(const QUN::Time& delay);
  Constraint& operator&=(const Constraint& constraint);
  Constraint& operator|=(const Constraint& constraint);
  // Plain difference, or marking of the covered parts as dominated in domination mode.
  Constraint& operator-=(const Constraint& constraint);
  void clean();
  void applyDomination();

  const GenericClock* mClock;
  const GenericClock* mDisplayClock;
  bool mDomination;
  QUN::Time mDelay;
  std::vector<Interval> mIntervals;

 protected:
  // Index ranges are clamped to the existing intervals first.
  bool erase(int low, int high);
  bool erase(int index);
  void insert(int index, const Interval& interval);
  bool setDominated(int low, int high, bool dominated);
  void setAllDominated(bool dominated);
  bool setUrgency(int low, int high, Urgency urgency);
  bool setMaxUrgency(int low, int high, Urgency urgency);
  bool existUrgency(int low, int high, Urgency urgency) const;

  // Index of the interval containing time, or -1; after is then the index of the first interval
  // starting after time (-1 when time is inside an interval or there is no interval).
  int position(const QUN::Time& time, int& after) const;
  int position(const QUN::Time& time) const;
  int before(const QUN::Time& time) const;
  int after(const QUN::Time& time) const;
  // Index range [low, high] of the intervals that meet interval; false when none does.
  bool intersect(const Interval& interval, int& low, int& high) const;

 private:
  // Offset that expresses a date of constraint's clock in this one's.
  QUN::Time alignment(const Constraint& constraint) const;
  bool clampRange(int& low, int& high) const;
};

std::ostream& operator<<(std::ostream& os, const Constraint& constraint);
std::ostream& operator<<(std::ostream& os, const Constraint* constraint);

#endif

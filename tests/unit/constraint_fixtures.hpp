// Small helpers shared by the constraint tests: building constraints from compact tables and
// describing them in microseconds.
#ifndef QUN_TESTS_CONSTRAINT_FIXTURES_HPP
#define QUN_TESTS_CONSTRAINT_FIXTURES_HPP

#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "constraint.hpp"

namespace QUN {
// gtest would otherwise print whole milliseconds, hiding microsecond differences.
inline void PrintTo(const Time& t, std::ostream* os) {
  if (t == Time::MIN)
    *os << "MIN";
  else if (t == Time::MAX)
    *os << "MAX";
  else
    *os << t.mTime << "us";
}
}  // namespace QUN

namespace fixtures {

struct Piece {
  long long low;
  long long high;
  Urgency urgency = LAZY;
  bool dominated = false;
  bool observable = true;
};

constexpr long long kMin = -2147483648LL;
constexpr long long kMax = 2147483647LL;

inline Interval toInterval(const Piece& p) {
  return Interval(QUN::Time(p.low), QUN::Time(p.high), p.urgency, p.dominated, p.observable);
}

// Opens the protected index-range operations to the tests.
class TestConstraint : public Constraint {
 public:
  using Constraint::Constraint;
  using Constraint::after;
  using Constraint::before;
  using Constraint::erase;
  using Constraint::existUrgency;
  using Constraint::insert;
  using Constraint::intersect;
  using Constraint::position;
  using Constraint::setAllDominated;
  using Constraint::setDominated;
  using Constraint::setMaxUrgency;
  using Constraint::setUrgency;
};

inline TestConstraint make(const std::vector<Piece>& pieces,
                           const GenericClock* clock = nullptr) {
  TestConstraint c(clock, Interval());
  c.clear();
  for (const Piece& p : pieces) c.mIntervals.push_back(toInterval(p));
  return c;
}

inline std::string bound(const QUN::Time& t) {
  if (t == QUN::Time::MIN) return "MIN";
  if (t == QUN::Time::MAX) return "MAX";
  return std::to_string(t.mTime);
}

// "[0,4] [10,20]e" with suffixes d (delayable), e (eager), D (dominated), ~ (not observable).
inline std::string describe(const Interval& i) {
  std::string s = "[" + bound(i.low()) + "," + bound(i.high()) + "]";
  if (i.urgency() == DELAYABLE) s += "d";
  if (i.urgency() == EAGER) s += "e";
  if (i.dominated()) s += "D";
  if (!i.observable()) s += "~";
  return s;
}

inline std::string describe(const Constraint& c) {
  std::string s;
  for (const Interval& i : c.mIntervals) {
    if (!s.empty()) s += " ";
    s += describe(i);
  }
  return s.empty() ? "{}" : s;
}

inline std::string describe(const std::vector<Piece>& pieces) { return describe(make(pieces)); }

}  // namespace fixtures

#endif

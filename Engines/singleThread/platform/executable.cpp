/*
 * Lets one candidate cut another of lower priority, either wholly through the domination flag or
 * by subtracting timing constraints, and prints a candidate as its label followed by its
 * constraint.
 */
#include "executable.hpp"

#include <ostream>

#include "clock.hpp"
#include "constraint.hpp"

void Executable::dominate(Executable& eLow, const QUN::Time& delay) {
  if (mConstraint == nullptr) {
    eLow.setDominated(true);
    return;
  }
  // A missing constraint stands for no timing limit, so the full range is made explicit to have
  // something to subtract from.
  if (eLow.mConstraint == nullptr)
    eLow.mConstraint =
        new Constraint(Interval(QUN::Time::MIN, QUN::Time::MAX, LAZY, false, true));
  Constraint& low = *eLow.mConstraint;
  low.setDelay(delay);
  low.setDomination(true);
  low -= *mConstraint;
}

std::ostream& operator<<(std::ostream& os, Executable& executable) {
  if (executable.mConstraint) executable.mConstraint->setDisplayClock(executable.displayClock());
  const char* label = executable.label();
  if (label == nullptr) {
    os.setstate(std::ios::badbit);
    return os;
  }
  const Constraint* constraint = executable.mConstraint;
  return os << label << ' ' << constraint;
}

std::ostream& operator<<(std::ostream& os, Executable* executable) {
  if (executable == nullptr) return os;
  return os << *executable;
}

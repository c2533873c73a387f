// Common base of everything the timed engine can choose in one step (interactions and
// internal ports): rejection marks, timing constraint and total domination.
#ifndef QUN_EXECUTABLE_HPP
#define QUN_EXECUTABLE_HPP

#include <iosfwd>

#include "qun-time.hpp"

class Constraint;
class GenericClock;

class Executable {
 public:
  Executable() : mMark(0), mConstraint(nullptr), mDominated(false) {}
  virtual ~Executable() {}

  virtual char* label() = 0;
  virtual void execute(const QUN::Time& t) = 0;
  virtual void actuate(const QUN::Time& t) = 0;
  virtual QUN::Time deadline(const QUN::Time& t) = 0;
  virtual QUN::Time next(const QUN::Time& t) = 0;
  virtual GenericClock* displayClock() = 0;

  unsigned mark() const { return mMark; }
  void setMark(unsigned mark) { mMark = mark; }
  Constraint* constraint() const { return mConstraint; }
  void setConstraint(Constraint* constraint) { mConstraint = constraint; }
  bool dominated() const { return mDominated; }
  void setDominated(bool dominated) { mDominated = dominated; }

  // This executable has priority over eLow, seen through delay.
  void dominate(Executable& eLow, const QUN::Time& delay);

  unsigned mMark;
  Constraint* mConstraint;
  bool mDominated;
};

std::ostream& operator<<(std::ostream& os, Executable& executable);
std::ostream& operator<<(std::ostream& os, Executable* executable);

#endif

// The timed engine: filters that narrow the candidates of a step, the run loop, and the
// policies that pick one candidate and a date.
#ifndef QUN_ENGINE_HPP
#define QUN_ENGINE_HPP

#include <ostream>
#include <vector>

#include "constraint.hpp"
#include "executables.hpp"
#include "qun-time.hpp"

class Compound;
class LogicalClock;
class PlatformClock;
class Executable;
class Scheduler;

// A filter of level L hides candidates by setting bit L, and sees only what the filters of
// levels 0..L have left.
class Filter {
 public:
  explicit Filter(unsigned int level) : mLevel(level) {}
  virtual ~Filter() {}
  virtual void filter(Executables& interactions, Interval& wait) const = 0;

  unsigned int level() const { return mLevel; }
  void setLevel(unsigned int level) { mLevel = level; }
  unsigned int mask() const { return (2u << mLevel) - 1u; }
  unsigned int mark() const { return 1u << mLevel; }

  unsigned int mLevel;

 protected:
  // One walk over the candidates notes their dates; the marking is decided from the notes.
  // Kept between steps, so that filtering allocates nothing once it has grown.
  struct Dated {
    Executable* mExecutable;
    QUN::Time mNext;
    QUN::Time mDeadline;
  };
  mutable std::vector<Dated> mDated;
};

// Hides what cannot happen before the earliest deadline and lowers the wait bound to it.
class StandardSemantics : public Filter {
 public:
  StandardSemantics() : Filter(0) {}
  void filter(Executables& interactions, Interval& wait) const override;
};

// Keeps the candidates with the earliest deadline and, among them, the earliest date.
class EDFScheduler : public Filter {
 public:
  EDFScheduler() : Filter(1) {}
  void filter(Executables& interactions, Interval& wait) const override;
};

// Earliest deadline first, unless the soonest candidate plus delta still ends before it.
class EDFdeltaScheduler : public Filter {
 public:
  explicit EDFdeltaScheduler(QUN::Time delta) : Filter(1), mDelta(delta) {}
  void filter(Executables& interactions, Interval& wait) const override;

  QUN::Time delta() const { return mDelta; }
  void setDelta(QUN::Time delta) { mDelta = delta; }

  QUN::Time mDelta;
};

class EmptyScheduler : public Filter {
 public:
  EmptyScheduler() : Filter(1) {}
  void filter(Executables& interactions, Interval& wait) const override;
};

class Engine {
 public:
  Engine(Compound& system, LogicalClock& logicalClock, Filter& semantics, bool quiet,
         unsigned int maxSimLimit, std::ostream& simout);
  virtual ~Engine() {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  virtual void initialize() = 0;
  virtual void run() = 0;

 protected:
  Compound& system() const { return mSystem; }
  LogicalClock& logicalClock() const { return mLogicalClock; }
  PlatformClock& platformClock() const { return mPlatformClock; }
  Filter& semantics() const { return mSemantics; }
  bool quiet() const { return mQuiet; }
  unsigned int maxSimLimit() const { return mMaxSimLimit; }
  std::ostream& simout() const { return mSimout; }
  Executables& interactions() { return mInteractions; }
  Interval& wait() { return mWait; }
  // Nothing visible under all mark bits; stops at the first visible element.
  bool deadlock() const { return mInteractions.begin() == mInteractions.end(); }

 public:
  Compound& mSystem;
  LogicalClock& mLogicalClock;
  PlatformClock& mPlatformClock;
  Filter& mSemantics;
  Executables mInteractions;
  Interval mWait;
  bool mQuiet;
  unsigned int mMaxSimLimit;
  std::ostream& mSimout;
};

class Executer : public Engine {
 public:
  Executer(Compound& system, LogicalClock& logicalClock, Filter& semantics, Filter& scheduler,
           bool quiet, unsigned int maxSimLimit, std::ostream& simout, int randSeed,
           QUN::Time maxDrift);
  ~Executer() override {}

  void initialize() override;
  void run() override;
  virtual void choose() = 0;

 protected:
  Filter& scheduler() const { return mScheduler; }
  QUN::Time maxDrift() const { return mMaxDrift; }
  void setMaxDrift(QUN::Time maxDrift) { mMaxDrift = maxDrift; }
  int randSeed() const { return mRandSeed; }
  Executable* choice() const { return mChoice; }
  void setChoice(Executable* choice) { mChoice = choice; }
  QUN::Time time() const { return mTime; }
  void setTime(QUN::Time time) { mTime = time; }

 private:
  // Pieces of the run loop; each false (or true for the end-of-time tests) ends the run after
  // its message.
  bool endOfTime(std::ostream& out) const;
  bool timeRanOut(std::ostream& out);
  bool catchUp(std::ostream& out);
  bool onTime(std::ostream& out);

 public:
  Filter& mScheduler;
  Executable* mChoice;
  // The candidates left by the filters, gathered for the uniform draw (kept between steps).
  std::vector<Executable*> mDrawn;
  QUN::Time mTime;
  QUN::Time mMaxDrift;
  int mRandSeed;
};

// Uniform pick among the candidates left by the filters, at its earliest date.
class StandardExecuter : public Executer {
 public:
  StandardExecuter(Compound& system, LogicalClock& logicalClock, Filter& semantics,
                   Filter& scheduler, bool quiet, unsigned int maxSimLimit, std::ostream& simout,
                   int randSeed, QUN::Time maxDrift)
      : Executer(system, logicalClock, semantics, scheduler, quiet, maxSimLimit, simout,
                 randSeed, maxDrift) {}
  void choose() override;
};

// Draws a date inside the wait interval first, then a candidate still possible from it.
class RandomExecuter : public Executer {
 public:
  RandomExecuter(Compound& system, LogicalClock& logicalClock, Filter& semantics,
                 Filter& scheduler, bool quiet, unsigned int maxSimLimit, std::ostream& simout,
                 int randSeed, QUN::Time maxDrift)
      : Executer(system, logicalClock, semantics, scheduler, quiet, maxSimLimit, simout,
                 randSeed, maxDrift) {}
  void choose() override;
};

// Asks the user on the console for the date and the candidate.
class InteractiveExecuter : public Executer {
 public:
  InteractiveExecuter(Compound& system, LogicalClock& logicalClock, Filter& semantics,
                      Filter& scheduler, bool quiet, unsigned int maxSimLimit,
                      std::ostream& simout, QUN::Time maxDrift)
      : Executer(system, logicalClock, semantics, scheduler, quiet, maxSimLimit, simout, 1,
                 maxDrift) {}
  void choose() override;

 private:
  bool chooseTime(QUN::Time& at);
  unsigned listCandidates(QUN::Time at);
  bool chooseNumber(unsigned listed, long long& number);
};

// Runs the timed engine on the clock and with the policy that the command line in `settings`
// chose; takes the model's root compound over and deletes it, then the clock.
void runTimedEngine(Scheduler& settings, Compound* root);

#endif

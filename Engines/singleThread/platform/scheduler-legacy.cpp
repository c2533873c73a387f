// The settings object's own timed random loop: earliest-next choice with random tie-breaking,
// optional random waiting, deadlock, deadline and drift checks.
#include <sys/times.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "executable.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

// Next date and deadline of one candidate seen from `time` on the logical clock.
struct Dates {
  QUN::Time next;
  QUN::Time deadline;
};

Dates interactionDates(const Interaction* it, const QUN::Time& time) {
  const Constraint* c = it->constraint();
  if (c == nullptr) return {time, QUN::Time::MAX};
  return {c->next(time), c->deadline(time)};
}

// An internal port's constraint is on its atom's clock: shift the question there and the
// answers back.
Dates portDates(const Port* p, const QUN::Time& time, const LogicalClock* logical) {
  const Constraint* c = p->constraint();
  if (c == nullptr) return {time, QUN::Time::MAX};
  QUN::Time drift(0);
  if (c->clock() != nullptr && logical != nullptr) drift = c->clock()->drift(logical);
  const QUN::Time local = time - drift;
  QUN::Time next = c->next(local);
  QUN::Time deadline = c->deadline(local);
  if (next != QUN::Time::MAX) next = next + drift;
  if (deadline != QUN::Time::MAX) deadline = deadline + drift;
  return {next, deadline};
}

// Calls f(Interaction*, Port*, Dates) for every candidate in the fixed order: the feasible
// interactions of the legal connectors, then the internal ports. Connectors the model
// excludes and executables a priority dominates entirely are not candidates.
template <class F>
void forEachCandidate(Connector* legal, Port* internals, const LogicalClock* logical,
                      const QUN::Time& time, F f) {
  for (Connector* c = legal; c != nullptr; c = c->next()) {
    if (c->dominated()) continue;
    for (Interaction* it = c->feasibleInter(); it != nullptr; it = it->next()) {
      if (it->dominated()) continue;
      f(it, static_cast<Port*>(nullptr), interactionDates(it, time));
    }
  }
  for (Port* p = internals; p != nullptr; p = p->next()) {
    if (p->dominated()) continue;
    f(static_cast<Interaction*>(nullptr), p, portDates(p, time, logical));
  }
}

}  // namespace

void Scheduler::setChoice(Interaction* it, QUN::Time next, QUN::Time deadline) {
  mChoice = it;
  mChoicePort = nullptr;
  mChoiceNext = next;
  mChoiceDeadline = deadline;
}

void Scheduler::setChoice(Port* p, QUN::Time next, QUN::Time deadline) {
  mChoice = nullptr;
  mChoicePort = p;
  mChoiceNext = next;
  mChoiceDeadline = deadline;
}

void Scheduler::setDeadline(QUN::Time time) {
  QUN::Time earliest = QUN::Time::MAX;
  forEachCandidate(mLegal, mInternals, mLogicalClock, time,
                   [&earliest](Interaction*, Port*, const Dates& d) {
                     if (d.deadline < earliest) earliest = d.deadline;
                   });
  mDeadline = earliest;
}

bool Scheduler::deadlock(QUN::Time time) {
  bool possible = false;
  forEachCandidate(mLegal, mInternals, mLogicalClock, time,
                   [&possible](Interaction*, Port*, const Dates& d) {
                     if (d.next < QUN::Time::MAX) possible = true;
                   });
  return !possible;
}

void Scheduler::rt_choose(QUN::Time time) {
  mChoice = nullptr;
  mChoicePort = nullptr;
  mChoiceNext = QUN::Time::MAX;
  mChoiceDeadline = QUN::Time::MAX;
  int count = 1;
  forEachCandidate(
      mLegal, mInternals, mLogicalClock, time, [this, &count](Interaction* it, Port* p, const Dates& d) {
        if (!(d.next < QUN::Time::MAX)) return;
        const bool none = mChoice == nullptr && mChoicePort == nullptr;
        const bool better =
            none || (d.next < mChoiceNext && d.next + mDelta < mChoiceDeadline) ||
            (d.deadline < mChoiceDeadline && d.deadline <= mChoiceNext + mDelta);
        bool take = better;
        if (better) {
          count = 1;
        } else if (d.next == mChoiceNext && d.deadline == mChoiceDeadline) {
          // Reservoir draw: each of several equal candidates ends up chosen equally often.
          ++count;
          take = std::rand() % count == 0;
        }
        if (!take) return;
        if (it != nullptr)
          setChoice(it, d.next, d.deadline);
        else
          setChoice(p, d.next, d.deadline);
      });
}

// One step of the loop; false when the run ends.
bool Scheduler::legacyStep(std::ostream& out) {
  // A trace that refuses output ends the run; the program reports the lost output.
  if (out.bad()) return false;
  mLegal = mSystem->activate(true);
  mInternals = mSystem->internals();
  QUN::Time now = mLogicalClock->time();
  setDeadline(now);

  if (!mQuiet)
    out << "scheduler [l: " << mLogicalClock->time() << ", r: " << mPlatformClock->time()
        << "]";
  if (deadlock(now)) {
    out << " deadlock!" << std::endl;
    return false;
  }
  if (mDeadline - mTolerance > mLogicalClock->time()) {
    mLogicalClock->update();
    if (!mQuiet)
      out << " -> [l: " << mLogicalClock->time() << ", r: " << mPlatformClock->time()
          << "]";
  }
  if (mLogicalClock->time() > mDeadline) {
    out << "miss deadline! (deadline " << mDeadline << ")" << std::endl;
    return false;
  }
  setDrift(mLogicalClock->drift(mPlatformClock));
  if (mDrift > mMaxDrift) {
    out << "too much drift beetween logical clock and real-time clock! (drift is " << mDrift
        << ")" << std::endl;
    return false;
  }
  if (mZeroWaiting == 0) randomWait(out);
  rt_choose(mLogicalClock->time());
  const bool chosen = mChoice != nullptr || mChoicePort != nullptr;
  if (!mQuiet) {
    if (mChoice != nullptr)
      out << "choose " << static_cast<Executable*>(mChoice) << " ";
    else if (mChoicePort != nullptr)
      out << "choose " << static_cast<Executable*>(mChoicePort) << " ";
    out << ", wait for " << mChoiceNext << ",";
  }
  // Nothing is enabled any more after the random wait: no waiting for ever, the next step
  // reports the deadlock.
  if (chosen) mLogicalClock->wait(mChoiceNext);
  if (!mQuiet) out << " execute..." << std::endl;
  if (mChoice != nullptr) {
    mChoice->actuate(mLogicalClock->time());
    mChoice->execute(mLogicalClock->time());
  } else if (mChoicePort != nullptr) {
    mChoicePort->actuate(mLogicalClock->time());
    mChoicePort->execute(mLogicalClock->time());
  }

  if (mTrace) traceState(out);
  return !countStep();
}

// A random part of the room left before the deadline, at most the longest wait.
void Scheduler::randomWait(std::ostream& out) {
  const QUN::Time now = mLogicalClock->time();
  QUN::Time room = mDeadline - now;
  if (mMaxWait < room) room = mMaxWait;
  // Beyond about 35 minutes the room is capped at what a 32-bit count holds.
  long long micros = room.value();
  if (micros > INT_MAX) micros = INT_MAX;
  if (micros < 0) micros = 0;
  const double part = static_cast<double>(std::rand()) / 2147483648.0;
  const QUN::Time target =
      now + QUN::Time(static_cast<long long>(part * static_cast<double>(micros)));
  if (!mQuiet) out << ", (random) wait for " << target << ", ";
  mLogicalClock->wait(target);
}

void Scheduler::traceState(std::ostream& out) {
  Node* state = mSystem->getState();
  if (state != nullptr) {
    const char* text = state->printNode();
    if (!disable_output) out << mSimStep << " : " << (text ? text : "") << std::endl;
    std::free(const_cast<char*>(text));
    delete state;
  }
}

void Scheduler::runRandomExecution() {
  std::srand(static_cast<unsigned int>(mRandSeed));
  const float ClockTicksPerSecond = static_cast<float>(sysconf(_SC_CLK_TCK));
  struct tms StartTime;
  struct tms EndTime;
  times(&StartTime);

  if (mSystem != nullptr) {
    // Without the parser's clocks (a caller that set the fields itself) run in simulated time.
    if (mPlatformClock == nullptr) mPlatformClock = new SimuClock("simu clock");
    if (mLogicalClock == nullptr)
      mLogicalClock = new LogicalClock("Real-Time Clock", mPlatformClock);
    else if (!mLogicalClock->hasPlatformClock())
      mLogicalClock->mPlatformClock = mPlatformClock;

    std::ostream& out = *simout;
    mSystem->setup(this);
    mSystem->initialize(mLogicalClock);
    while (legacyStep(out)) continue;
    out.flush();
  }

  times(&EndTime);
  std::printf("time : %f\n", static_cast<double>(EndTime.tms_utime / ClockTicksPerSecond -
                                                 StartTime.tms_utime / ClockTicksPerSecond));
  std::fflush(stdout);
}

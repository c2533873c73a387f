#include "engine.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "clock.hpp"
#include "component.hpp"
#include "executable.hpp"
#include "linux-clock.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "structure.hpp"

// ---------------------------------------------------------------------------------------------
// Filters

void StandardSemantics::filter(Executables& interactions, Interval& wait) const {
  const QUN::Time time = wait.low();
  QUN::Time deadline = wait.high();
  mDated.clear();
  const Executables::iterator last = interactions.end(mask());
  for (Executables::iterator it = interactions.begin(mask()); it != last; ++it) {
    Executable* e = *it;
    const QUN::Time d = e->deadline(time);
    if (d < deadline) deadline = d;
    mDated.push_back({e, e->next(time), d});
  }
  for (const Dated& c : mDated) {
    if (c.mNext == QUN::Time::MAX || c.mNext > deadline) c.mExecutable->mMark |= mark();
  }
  wait.setHigh(deadline);
}

void EDFScheduler::filter(Executables& interactions, Interval& wait) const {
  const QUN::Time time = wait.low();
  QUN::Time edfDeadline = QUN::Time::MAX;
  QUN::Time edfNext = QUN::Time::MAX;
  mDated.clear();
  const Executables::iterator last = interactions.end(mask());
  for (Executables::iterator it = interactions.begin(mask()); it != last; ++it) {
    Executable* e = *it;
    const QUN::Time n = e->next(time);
    const QUN::Time d = e->deadline(time);
    if (d < edfDeadline || (d == edfDeadline && n < edfNext)) {
      edfDeadline = d;
      edfNext = n;
    }
    mDated.push_back({e, n, d});
  }
  for (const Dated& c : mDated) {
    if (c.mNext > edfNext || c.mDeadline > edfDeadline) c.mExecutable->mMark |= mark();
  }
}

void EDFdeltaScheduler::filter(Executables& interactions, Interval& wait) const {
  const QUN::Time time = wait.low();
  QUN::Time asapDeadline = QUN::Time::MAX;
  QUN::Time asapNext = QUN::Time::MAX;
  QUN::Time edfDeadline = QUN::Time::MAX;
  QUN::Time edfNext = QUN::Time::MAX;
  mDated.clear();
  const Executables::iterator last = interactions.end(mask());
  for (Executables::iterator it = interactions.begin(mask()); it != last; ++it) {
    Executable* e = *it;
    const QUN::Time d = e->deadline(time);
    const QUN::Time n = e->next(time);
    if (d < edfDeadline) {
      edfDeadline = d;
      edfNext = n;
    } else if (d == edfDeadline && n < edfNext) {
      edfNext = n;
    }
    if (n < asapNext) {
      asapNext = n;
      asapDeadline = d;
    } else if (n == asapNext && d < asapDeadline) {
      asapDeadline = d;
    }
    mDated.push_back({e, n, d});
  }
  if (mDelta != QUN::Time::MAX && asapNext + mDelta < edfDeadline) {
    edfDeadline = asapDeadline;
    edfNext = asapNext;
  }
  for (const Dated& c : mDated) {
    if (c.mNext > edfNext || c.mDeadline > edfDeadline) c.mExecutable->mMark |= mark();
  }
}

void EmptyScheduler::filter(Executables&, Interval&) const {}

// ---------------------------------------------------------------------------------------------
// Engines

Engine::Engine(Compound& system, LogicalClock& logicalClock, Filter& semantics, bool quiet,
               unsigned int maxSimLimit, std::ostream& simout)
    : mSystem(system),
      mLogicalClock(logicalClock),
      mPlatformClock(logicalClock.platformClock()),
      mSemantics(semantics),
      mInteractions(),
      mWait(QUN::Time::MIN, QUN::Time::MAX, LAZY, false, true),
      mQuiet(quiet),
      mMaxSimLimit(maxSimLimit),
      mSimout(simout) {}

Executer::Executer(Compound& system, LogicalClock& logicalClock, Filter& semantics,
                   Filter& scheduler, bool quiet, unsigned int maxSimLimit, std::ostream& simout,
                   int randSeed, QUN::Time maxDrift)
    : Engine(system, logicalClock, semantics, quiet, maxSimLimit, simout),
      mScheduler(scheduler),
      mChoice(nullptr),
      mTime(0),
      mMaxDrift(maxDrift),
      mRandSeed(randSeed) {}

void Executer::initialize() {
  system().setup(nullptr);
  system().initialize(&logicalClock());
  std::srand(static_cast<unsigned>(mRandSeed));
}

namespace {

// True when a port that the model offers has a window opening after the last representable
// date: nothing is enabled because time has run out, not because of a deadlock.
bool offeredBeyondEndOfTime(Component& component, LogicalClock& logical) {
  if (!component.isAtom()) {
    Array<Component, true>& parts = static_cast<Compound&>(component).components();
    for (int i = 0; i < parts.count(); ++i)
      if (offeredBeyondEndOfTime(*parts[i], logical)) return true;
    return false;
  }
  Array<Port, true>& ports = static_cast<Atom&>(component).ports();
  for (int i = 0; i < ports.count(); ++i) {
    const Constraint* window = ports[i]->constraint();
    if (!ports[i]->synced() || window == nullptr) continue;
    // The window is kept in its own clock's time.
    const QUN::Time offset =
        window->clock() != nullptr ? window->clock()->drift(&logical) : QUN::Time(0);
    for (unsigned j = 0; j < window->size(); ++j) {
      const QUN::Time low = (*window)[j].low();
      if (low != QUN::Time::MIN && low != QUN::Time::MAX && low + offset >= QUN::Time::MAX)
        return true;
    }
  }
  return false;
}

}  // namespace

bool Executer::endOfTime(std::ostream& out) const {
  if (!quiet())
    out << "end of representable time reached! (dates stop at " << QUN::Time::MAX.value()
        << " us)" << std::endl;
  return true;
}

bool Executer::timeRanOut(std::ostream& out) {
  if (logicalClock().time() < QUN::Time::MAX) return false;
  if (!quiet()) out << "] ";
  return endOfTime(out);
}

bool Executer::catchUp(std::ostream& out) {
  if (wait().high() > logicalClock().time()) {
    const QUN::Time oldTime = logicalClock().time();
    logicalClock().update();
    // Filtering again at an unchanged date would change nothing.
    if (logicalClock().time() != oldTime) {
      if (!quiet()) out << "-> " << logicalClock().time();
      if (timeRanOut(out)) return false;
      wait().setLow(logicalClock().time());
      semantics().filter(interactions(), wait());
    }
  } else if (!quiet()) {
    const QUN::Time platform = platformClock().time();
    if (platform != logicalClock().time()) out << " (platform=" << platform << ")";
  }
  if (!quiet()) out << "] ";
  return true;
}

bool Executer::onTime(std::ostream& out) {
  if (wait().high() < logicalClock().time()) {
    if (!quiet()) {
      out << "urgency violated! (at least one transition is urgent at " << wait().high() << ")"
          << std::endl;
    }
    return false;
  }
  const QUN::Time drift = logicalClock().drift(&platformClock());
  if (drift > maxDrift()) {
    if (!quiet()) {
      out << "too much drift beetween logical clock and real-time clock! (drift is " << drift
          << ")" << std::endl;
    }
    return false;
  }
  return true;
}

void Executer::run() {
  unsigned int simStep = 0;
  std::ostream& out = simout();
  for (;;) {
    // A trace that refuses output ends the run; the program reports the lost output.
    if (out.bad()) return;
    // Activation rebuilds the internal chain, so it must run before that chain is read.
    Connector* legal = system().activate(true);
    interactions().initialize(legal, system().internals());
    interactions().unmarkAll();

    if (!quiet()) out << "scheduler [" << logicalClock().time();
    if (timeRanOut(out)) return;

    wait().setLow(logicalClock().time());
    wait().setHigh(QUN::Time::MAX);
    semantics().filter(interactions(), wait());

    if (deadlock()) {
      if (offeredBeyondEndOfTime(system(), logicalClock())) {
        if (!quiet()) out << "] ";
        endOfTime(out);
      } else if (!quiet()) {
        out << "] deadlock!" << std::endl;
      }
      return;
    }
    if (!catchUp(out) || !onTime(out)) return;

    scheduler().filter(interactions(), wait());
    choose();

    if (choice() == nullptr) {
      out << "Interactions computation error: deadlock found that does not exist! (there is an "
             "engine bug)"
          << std::endl;
      return;
    }
    if (time() >= QUN::Time::MAX) {
      endOfTime(out);
      return;
    }
    if (time() > logicalClock().time()) {
      if (!quiet()) out << ", wait for " << time() << ", ";
      logicalClock().wait(time());
    }

    if (!quiet()) out << choice() << std::endl;

    choice()->actuate(time());
    choice()->execute(time());

    if (maxSimLimit() != 0) {
      ++simStep;
      if (simStep == maxSimLimit()) {
        if (!quiet()) out << "Execution limit size (" << simStep << ") reached!" << std::endl;
        return;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Choice policies

namespace {

// A uniform draw in [0, 1): one call of the platform generator.
double uniform() { return static_cast<double>(std::rand()) * std::ldexp(1.0, -31); }

QUN::Time truncated(double value) { return QUN::Time(value); }

// Longer than any answer can usefully be: such a word is read to its end but only its first kMaxWord + 1
// characters are kept, so that endless input cannot fill the memory.
const std::size_t kMaxWord = 4096;

bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one white-space separated word; false when the input has ended or failed first.
bool readWord(std::string& word) {
  word.clear();
  std::istream& in = std::cin;
  std::istream::int_type c = in.get();
  while (c != std::istream::traits_type::eof() && isBlank(c)) c = in.get();
  while (c != std::istream::traits_type::eof() && !isBlank(c)) {
    if (word.size() <= kMaxWord) word.push_back(static_cast<char>(c));
    c = in.get();
  }
  // The blank that ended the word is left unread, as the stream's own word reading does.
  if (c != std::istream::traits_type::eof()) in.unget();
  return !word.empty();
}

// Leading integer of a word; false when the word does not start with one or it is too large
// for any time or index (as is a number that runs past the part of an overlong word kept).
bool leadingInteger(const std::string& word, long long& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  if (word.size() > kMaxWord && end == begin + word.size()) return false;
  if (v > 1000000000000LL || v < -1000000000000LL) return false;
  value = v;
  return true;
}

// The last date from which e can still happen no later than limit; e must be able to happen
// from `from` on, no later than limit.
QUN::Time lastPossible(Executable& e, const QUN::Time& from, const QUN::Time& limit) {
  auto possible = [&](const QUN::Time& t) {
    const QUN::Time n = e.next(t);
    return n != QUN::Time::MAX && n <= limit;
  };
  if (!possible(from)) return from;
  if (possible(limit)) return limit;
  int64_t good = from.value();
  int64_t bad = limit.value();
  while (bad - good > 1) {
    const int64_t mid = good + (bad - good) / 2;
    if (possible(QUN::Time(static_cast<long long>(mid)))) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  return QUN::Time(static_cast<long long>(good));
}

// The last date up to `limit` from which some of the candidates can still happen; `from` when
// none can. Each candidate must be able to happen from `from` on, no later than limit.
QUN::Time lastReachable(Executables& candidates, const QUN::Time& from, const QUN::Time& limit) {
  QUN::Time reach = from;
  const Executables::iterator last = candidates.end();
  for (Executables::iterator it = candidates.begin(); it != last; ++it) {
    const QUN::Time until = lastPossible(**it, from, limit);
    if (until > reach) reach = until;
  }
  return reach;
}

// A candidate drawn uniformly among those left by the filters, nullptr when none is left; one
// walk fills `drawn`, then the draw indexes it.
Executable* drawCandidate(Executables& candidates, std::vector<Executable*>& drawn) {
  drawn.clear();
  const Executables::iterator last = candidates.end();
  for (Executables::iterator it = candidates.begin(); it != last; ++it) drawn.push_back(*it);
  const unsigned n = static_cast<unsigned>(drawn.size());
  if (n == 0) return nullptr;
  const unsigned index = static_cast<unsigned>(n * uniform());
  return index < n ? drawn[index] : nullptr;
}

// The last date a step can be given: QUN::Time::MAX stands for infinity.
const QUN::Time LAST_DATE(QUN::Time::MAX.value() - 1);

}  // namespace

void StandardExecuter::choose() {
  const QUN::Time low = wait().low();
  QUN::Time at = low;
  Executable* chosen = drawCandidate(interactions(), mDrawn);
  if (chosen != nullptr) at = chosen->next(low);
  setChoice(chosen);
  setTime(at);
}

void RandomExecuter::choose() {
  const QUN::Time low = wait().low();
  const QUN::Time high = wait().high();
  const QUN::Time delta = high - low;
  const double u = uniform();
  QUN::Time at = low + truncated(u * static_cast<double>(delta));

  wait().setLow(at);
  semantics().filter(interactions(), wait());

  if (interactions().count() == 0 && at != low) {
    // The draw landed after every remaining window. Draw again with the same number, confined
    // to the dates up to which some candidate can still happen; the semantics is redone from
    // scratch at the new date.
    interactions().unmarkAll(semantics().mark());
    wait().setLow(low);
    wait().setHigh(high);
    semantics().filter(interactions(), wait());
    const QUN::Time reach = lastReachable(interactions(), low, wait().high());
    at = low + truncated(u * (static_cast<double>(reach - low) + 1.0));
    interactions().unmarkAll(semantics().mark());
    wait().setLow(at);
    wait().setHigh(high);
    semantics().filter(interactions(), wait());
  }

  Executable* chosen = drawCandidate(interactions(), mDrawn);
  if (chosen != nullptr) at = chosen->next(wait().low());
  setChoice(chosen);
  setTime(at);
}

// Asks for a date in the waiting window until one is valid; false at the end of the input,
// `at` then being the window's low end. Only dates from which some candidate can still happen,
// before the end of representable time, are valid, so that the list that follows is never
// empty; a random date is drawn among them.
bool InteractiveExecuter::chooseTime(QUN::Time& at) {
  std::ostream& con = std::cout;
  const QUN::Time low = wait().low();
  const QUN::Time high = wait().high();
  const QUN::Time reach = lastReachable(interactions(), low, high < LAST_DATE ? high : LAST_DATE);
  std::string word;
  for (;;) {
    con << "Enter a new value for current time in " << wait() << ": " << std::flush;
    if (!readWord(word)) {
      at = low;
      return false;
    }
    const char c = word[0];
    if (c == 'l') {
      con << "Debug options not supported yet!" << std::endl;
    } else if (c == 'c' || c == 'p') {
      if (!readWord(word)) {
        at = low;
        return false;
      }
      con << "Debug options not supported yet!" << std::endl;
    } else if (c == 'r') {
      at = low + truncated((static_cast<double>(reach - low) + 1.0) * uniform());
      con << "  random choice: " << at << std::endl;
      return true;
    } else {
      long long ms = 0;
      if (leadingInteger(word, ms)) {
        const QUN::Time entered(ms * 1000);
        if (entered >= low && entered <= reach) {
          at = entered;
          return true;
        }
      }
      con << "Invalid choice!" << std::endl;
    }
  }
}

unsigned InteractiveExecuter::listCandidates(QUN::Time at) {
  std::ostream& con = std::cout;
  con << "List of legal interactions or internal ports at " << at << ":" << std::endl;
  unsigned listed = 0;
  const Executables::iterator last = interactions().end();
  for (Executables::iterator it = interactions().begin(); it != last; ++it) {
    ++listed;
    con << "[" << listed << "]    " << *it << std::endl;
  }
  return listed;
}

// Asks for a candidate number from 0 to `listed` until one is valid; false at the end of the
// input.
bool InteractiveExecuter::chooseNumber(unsigned listed, long long& number) {
  std::ostream& con = std::cout;
  std::string word;
  for (;;) {
    con << "Enter interaction or internal port number (hit 0 to exit): " << std::flush;
    if (!readWord(word)) return false;
    const char c = word[0];
    if (c == 'l') {
      con << "Not supported yet!" << std::endl;
    } else if (c == 'c' || c == 'p') {
      if (!readWord(word)) return false;
      con << "Not supported yet!" << std::endl;
    } else if (c == 'r') {
      number = static_cast<long long>(interactions().count() * uniform() + 1);
      con << "  random choice: " << number << std::endl;
      return true;
    } else {
      if (leadingInteger(word, number) && number >= 0 &&
          number <= static_cast<long long>(listed)) {
        return true;
      }
      con << "Invalid choice!" << std::endl;
    }
  }
}

void InteractiveExecuter::choose() {
  std::ostream& con = std::cout;
  con << std::endl;

  QUN::Time at = wait().high();
  // The user stops the run, or the input has ended: no choice.
  auto stop = [&]() {
    con << std::endl;
    setChoice(nullptr);
    setTime(at);
  };

  if (wait().high() != wait().low()) {
    if (!chooseTime(at)) return stop();
    logicalClock().wait(at);
    wait().setLow(at);
    semantics().filter(interactions(), wait());
  }

  const unsigned listed = listCandidates(at);
  long long number = 0;
  if (!chooseNumber(listed, number)) return stop();

  Executable* chosen = nullptr;
  if (number >= 1 && number <= static_cast<long long>(listed)) {
    chosen = interactions()[static_cast<unsigned>(number - 1)];
    at = chosen->next(at);
  }
  setChoice(chosen);
  setTime(at);
}

// The timed engine on the clock and with the policy that the command line chose.
void runTimedEngine(Scheduler& scheduler, Compound* root) {
  StandardSemantics semantics;
  EDFScheduler edf_scheduler;
  EDFdeltaScheduler edf_delta_scheduler(QUN::Time(40000));
  EmptyScheduler empty_scheduler;
  LinuxClock linuxClock("linux_clock");
  SimuClock simuClock("simu_clock");
  const bool wallClock = scheduler.runMode() == Scheduler::RUN_REALTIME;
  PlatformClock& platformClock = wallClock ? static_cast<PlatformClock&>(linuxClock)
                                           : static_cast<PlatformClock&>(simuClock);
  // Declared in the order that makes them go engine first, then the model, then the clock.
  std::unique_ptr<LogicalClock> logicalClock(new LogicalClock("logical_clock", platformClock));
  std::unique_ptr<Compound> system(root);
  const unsigned int limit =
      scheduler.simLimit() ? static_cast<unsigned int>(scheduler.maxSimLimit()) : 0;
  const QUN::Time maxDrift(40000);
  std::ostream& simout = *scheduler.simout;

  std::unique_ptr<Executer> engine;
  switch (scheduler.mode()) {
    case Scheduler::CHOICE_INTERACTIVE:
      engine.reset(new InteractiveExecuter(*system, *logicalClock, semantics, empty_scheduler,
                                           scheduler.quiet(), limit, simout, maxDrift));
      break;
    case Scheduler::CHOICE_RANDOM:
      engine.reset(new RandomExecuter(*system, *logicalClock, semantics, empty_scheduler,
                                      scheduler.quiet(), limit, simout, scheduler.randSeed(),
                                      maxDrift));
      break;
    default: {
      Filter& sched = wallClock ? static_cast<Filter&>(edf_delta_scheduler)
                                : static_cast<Filter&>(edf_scheduler);
      engine.reset(new StandardExecuter(*system, *logicalClock, semantics, sched,
                                        scheduler.quiet(), limit, simout, scheduler.randSeed(),
                                        maxDrift));
      break;
    }
  }
  engine->initialize();
  engine->run();
}

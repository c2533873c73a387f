// Fuzz target: the constraint algebra. The input is a little program over four registers
// (build, unite, intersect, subtract with or without domination, shift, clean, drop the
// dominated parts, reset, copy, change of clock); the registers' clocks are three simulated
// clocks a few microseconds apart, or none, so operands are moved between clocks. Each register
// carries a reference: the state of every sample date in its own clock. Finite bounds stay
// within [-40, 35], so the dates -40..40, one far date on each side and the two infinities
// stand for every date. After every step a register that must be well formed passes check()
// and answers every query as its reference says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "clock.hpp"
#include "constraint.hpp"

using QUN::Time;

namespace {

constexpr long long kMin = -2147483648LL;
constexpr long long kMax = 2147483647LL;
constexpr int kWindow = 40;
constexpr long long kReach = 34;  // no shift or operand takes a finite bound further

std::vector<long long> makeDates() {
  std::vector<long long> d = {kMin, -1000};
  for (long long t = -kWindow; t <= kWindow; ++t) d.push_back(t);
  d.push_back(1000);
  d.push_back(kMax);
  return d;
}
const std::vector<long long> kDates = makeDates();
const int kCount = static_cast<int>(kDates.size());

int indexOf(long long v) {
  if (v == kMin) return 0;
  if (v == kMax) return kCount - 1;
  if (v < -kWindow) return 1;
  if (v > kWindow) return kCount - 2;
  return static_cast<int>(v + kWindow) + 2;
}

struct DateState {
  bool present = false;
  Urgency urgency = LAZY;
  bool dominated = false;
  bool observable = false;
};

// Three clocks whose times each input sets; index 3 stands for no clock.
SimuClock* clockAt(int i) {
  static SimuClock* c[3] = {new SimuClock("c0"), new SimuClock("c1"), new SimuClock("c2")};
  return i >= 0 && i < 3 ? c[i] : nullptr;
}

// The offset that expresses a date of s's clock in r's: what the algebra subtracts from each
// operand interval.
long long offsetOf(const Constraint& r, const Constraint& s) {
  if (r.mClock == nullptr || s.mClock == nullptr) return 0;
  return s.mClock->time().value() - r.mClock->time().value();
}

struct Reg {
  Constraint c{Interval()};
  std::vector<DateState> ref = std::vector<DateState>(kCount);
  bool valid = true;         // must satisfy the invariant and match ref
  bool urgencyKnown = true;  // ref's urgencies are exact (clean may merge lazy into delayable)
  Reg() { c.clear(); }
};

[[noreturn]] void fail(const char* what, const Reg& r, long long date) {
  std::ostringstream os;
  os << r.c;
  std::fprintf(stderr, "constraint fault: %s at date %lld; constraint: %s (%u intervals)\n", what,
               date, os.str().c_str(), r.c.size());
  std::abort();
}

class Input {
 public:
  Input(const uint8_t* d, size_t n) : data(d), size(n) {}
  bool more() const { return pos < size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }

 private:
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

long long lowBound(uint8_t b) { return b == 0 ? kMin : static_cast<long long>(b % 41) - 20; }
long long highBound(uint8_t b) { return b == 255 ? kMax : static_cast<long long>(b % 41) - 20; }

const Interval* containing(const Constraint& c, long long t) {
  for (const Interval& iv : c.mIntervals)
    if (iv.low() <= Time(t) && Time(t) <= iv.high()) return &iv;
  return nullptr;
}

// Finite bounds stay within kReach once moved by amount.
bool shiftFits(const Constraint& c, long long amount) {
  for (const Interval& iv : c.mIntervals)
    for (const Time& b : {iv.low(), iv.high()}) {
      const long long v = b.value();
      if (v == kMin || v == kMax) continue;
      if (v + amount > kReach || v + amount < -kReach) return false;
    }
  return true;
}

void exercise(const Constraint& c) {
  // Queries on a constraint that may break the invariant: they must just not fault.
  for (long long t : kDates) {
    (void)c.in(Time(t));
    (void)c.urgent(Time(t));
    (void)c.observable(Time(t));
    (void)c.next(Time(t));
    (void)c.deadline(Time(t));
    (void)c.observableDeadline(Time(t));
  }
  (void)c.check();
  std::ostringstream os;
  os << c << &c;
}

void verify(const Reg& r) {
  exercise(r.c);
  if (!r.valid) return;
  if (!r.c.check()) fail("check() fails", r, 0);
  for (int i = 0; i < kCount; ++i) {
    const long long t = kDates[i];
    const DateState& s = r.ref[i];
    const Time time(t);
    if (r.c.in(time) != s.present) fail("in() differs", r, t);
    const Interval* iv = containing(r.c, t);
    if ((iv != nullptr) != s.present) fail("containing interval differs", r, t);
    if (s.present) {
      if (iv->dominated() != s.dominated) fail("dominated flag differs", r, t);
      if (iv->observable() != s.observable) fail("observable flag differs", r, t);
      if (r.urgencyKnown && iv->urgency() != s.urgency) fail("urgency differs", r, t);
    }
    if (r.c.observable(time) != (s.present && s.observable)) fail("observable() differs", r, t);
    long long next = kMax;
    for (int j = i; j < kCount; ++j)
      if (r.ref[j].present) {
        next = kDates[j];
        break;
      }
    if (r.c.next(time).value() != next) fail("next() differs", r, t);
    const Time deadline = r.c.deadline(time);
    if (deadline < time) fail("deadline() before the date", r, t);
    if (r.c.next(time) > deadline) fail("next() after deadline()", r, t);
    if (r.c.urgent(time) && deadline != time) fail("urgent but deadline() is later", r, t);
    if (r.c.observableDeadline(time) < deadline) fail("observableDeadline() early", r, t);
  }
}

// The operand's reference seen from a clock where its dates read offset earlier.
std::vector<DateState> moved(const std::vector<DateState>& ref, long long offset) {
  std::vector<DateState> out(kCount);
  for (int i = 0; i < kCount; ++i)
    out[i] = (i <= 1 || i >= kCount - 2) ? ref[i] : ref[indexOf(kDates[i] + offset)];
  return out;
}

// Dates covered by the operand, moved by offset, once each interval starts delay earlier.
std::vector<bool> covered(const Constraint& b, long long offset, long long delay) {
  std::vector<bool> cov(kCount, false);
  for (const Interval& iv : b.mIntervals) {
    long long low = iv.low().value();
    if (low != kMin) low -= offset + delay;
    long long high = iv.high().value();
    if (high != kMax) high -= offset;
    for (int i = 0; i < kCount; ++i)
      if (kDates[i] >= low && kDates[i] <= high) cov[i] = true;
  }
  return cov;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  for (int i = 0; i < 3; ++i) clockAt(i)->mTime = Time(static_cast<long long>(in.byte() % 7) - 3);
  Reg regs[4];
  int steps = 0;
  while (in.more() && steps++ < 64) {
    const uint8_t op = in.byte() % 11;
    Reg& r = regs[in.byte() % 4];
    Reg& s = regs[in.byte() % 4];
    switch (op) {
      case 0: {  // build from one interval
        const long long low = lowBound(in.byte());
        const long long high = highBound(in.byte());
        const uint8_t a = in.byte();
        const Urgency u = static_cast<Urgency>(a % 3);
        const bool dom = (a & 8) != 0;
        const bool obs = (a & 16) == 0;
        r.c = Constraint(Interval(Time(low), Time(high), u, dom, obs));
        r.c.setClock(clockAt(a >> 6));
        r.c.setDisplayClock(clockAt((a >> 5) & 3));
        if (low > high) {
          if (r.c.check()) fail("an empty interval passes check()", r, low);
          r.c.clear();
        }
        r.ref.assign(kCount, DateState());
        for (int i = 0; i < kCount; ++i)
          if (kDates[i] >= low && kDates[i] <= high) r.ref[i] = DateState{true, u, dom, obs};
        r.valid = true;
        r.urgencyKnown = true;
        break;
      }
      case 1: {  // union
        if (&r == &s) break;
        const long long offset = offsetOf(r.c, s.c);
        if (!shiftFits(s.c, -offset)) break;
        const std::vector<DateState> other = moved(s.ref, offset);
        bool disjoint = true;
        for (int i = 0; i < kCount; ++i)
          if (r.ref[i].present && other[i].present) disjoint = false;
        r.c |= s.c;
        if (!(r.valid && s.valid && disjoint)) {
          r.valid = false;
          break;
        }
        for (int i = 0; i < kCount; ++i)
          if (!r.ref[i].present) r.ref[i] = other[i];
        r.urgencyKnown = false;
        break;
      }
      case 2: {  // intersection
        const Constraint operand(s.c);
        const long long offset = offsetOf(r.c, operand);
        if (!shiftFits(operand, -offset)) break;
        const std::vector<DateState> other = moved(s.ref, offset);
        r.c &= operand;
        if (!(r.valid && s.valid)) {
          r.valid = false;
          break;
        }
        for (int i = 0; i < kCount; ++i) {
          DateState& a = r.ref[i];
          const DateState& b = other[i];
          if (!a.present || !b.present) {
            a = DateState();
            continue;
          }
          a.urgency = a.urgency > b.urgency ? a.urgency : b.urgency;
          a.observable = a.observable || b.observable;
        }
        r.urgencyKnown = r.urgencyKnown && s.urgencyKnown;
        break;
      }
      case 3:
      case 4: {  // subtraction, plain or marking the dominated parts
        const bool domination = op == 4;
        const long long delay = in.byte() % 6;
        const Constraint operand(s.c);
        const long long offset = offsetOf(r.c, operand);
        if (!shiftFits(operand, -offset)) break;
        r.c.setDomination(domination);
        r.c.setDelay(Time(delay));
        r.c -= operand;
        if (r.c.domination() != domination || r.c.delay() != Time(delay))
          fail("subtraction changed its settings", r, delay);
        if (!(r.valid && s.valid)) {
          r.valid = false;
          break;
        }
        const std::vector<bool> cov = covered(operand, offset, delay);
        for (int i = 0; i < kCount; ++i) {
          if (!r.ref[i].present || !cov[i]) continue;
          if (domination)
            r.ref[i].dominated = true;
          else
            r.ref[i] = DateState();
        }
        r.urgencyKnown = false;
        break;
      }
      case 5: {  // shift
        const long long amount = static_cast<long long>(in.byte() % 9) - 4;
        if (!shiftFits(r.c, amount) || !r.valid) break;
        r.c += Time(amount);
        std::vector<DateState> out(kCount);
        for (int i = 0; i < kCount; ++i) {
          if (i <= 1 || i >= kCount - 2)
            out[i] = r.ref[i];
          else
            out[i] = r.ref[indexOf(kDates[i] - amount)];
        }
        r.ref = out;
        if (in.byte() & 1) {  // and back again
          r.c -= Time(amount);
          r.c -= Time(-amount);
          r.c += Time(-amount);
          r.c += Time(amount);
        }
        break;
      }
      case 6:
        r.c.clean();
        r.urgencyKnown = false;
        break;
      case 7:
        r.c.applyDomination();
        for (DateState& d : r.ref)
          if (d.dominated) d = DateState();
        break;
      case 8:
        r.c.reset();
        for (DateState& d : r.ref) d = DateState{true, LAZY, false, true};
        r.valid = true;
        r.urgencyKnown = true;
        break;
      case 10:  // another clock: the same dates, read in it
        r.c.setClock(clockAt(in.byte() % 4));
        r.c.setDisplayClock(clockAt(in.byte() % 4));
        break;
      case 9:
        if (&r == &s) break;
        r.c = s.c;
        r.ref = s.ref;
        r.valid = s.valid;
        r.urgencyKnown = s.urgencyKnown;
        break;
    }
    verify(r);
  }
  for (const Reg& r : regs) verify(r);
  return 0;
}

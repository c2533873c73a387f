// Differential test of the constraint algebra against a plain reference model: a constraint as
// a row of sample dates, each with its attributes and whether it closes its interval. Bounds
// stay within [-30, 30], so the dates -40..40, the infinities and one representative on each
// side (for everything between the window and an infinity) stand for every date.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "clock.hpp"
#include "constraint.hpp"
#include "constraint_fixtures.hpp"

using QUN::Time;
using namespace fixtures;

namespace {

// Generated finite bounds lie in [-20, 20]; a shift moves them by up to 5 and a delay lowers a
// start by up to 5 more, so the lowest is -30. Bounds outside the window would not fall on sample
// dates.
constexpr int kWindow = 40;
constexpr long long kFarLow = -1000;
constexpr long long kFarHigh = 1000;
// Each test gets a new fixture and so a new generator starting from this seed, which makes a
// failing case number repeatable.
constexpr unsigned kSeed = 20240611u;
constexpr int kCases = 3000;

// Must stay ascending, with two entries before -40 and two after 40 (85 in all): indexOf computes
// positions from this layout.
std::vector<long long> sampleDates() {
  std::vector<long long> dates = {kMin, kFarLow};
  for (long long d = -kWindow; d <= kWindow; ++d) dates.push_back(d);
  dates.push_back(kFarHigh);
  dates.push_back(kMax);
  return dates;
}

const std::vector<long long> kDates = sampleDates();
const int kCount = static_cast<int>(kDates.size());

// The closing flag tells [0,4] [5,9] from [0,9], which cover the same dates; a delayable interval
// is urgent at its last date, so the difference shows in urgent() and deadline().
struct DateState {
  bool present = false;
  Urgency urgency = LAZY;
  bool dominated = false;
  bool observable = false;
  bool closes = false;  // last date of its interval
};

using Ref = std::vector<DateState>;

// Index of the sample date standing for value.
int indexOf(long long value) {
  if (value == kMin) return 0;
  if (value == kMax) return kCount - 1;
  if (value < -kWindow) return 1;
  if (value > kWindow) return kCount - 2;
  return static_cast<int>(value + kWindow) + 2;
}

bool isFar(int i) { return i == 1 || i == kCount - 2; }

// Pieces must not overlap, since a later one overwrites the dates of an earlier one, and their
// ends must be sample dates or no date gets the closing flag.
Ref toRef(const std::vector<Piece>& pieces) {
  Ref ref(kCount);
  for (const Piece& p : pieces)
    for (int i = 0; i < kCount; ++i) {
      if (kDates[i] < p.low || kDates[i] > p.high) continue;
      ref[i] = DateState{true, p.urgency, p.dominated, p.observable, kDates[i] == p.high};
    }
  return ref;
}

struct Span {
  int first, last;
};

// A present date starts a new interval when the date before it is absent or closes, and extends
// the last one otherwise. Results are inclusive indexes into kDates.
std::vector<Span> spans(const Ref& ref) {
  std::vector<Span> result;
  for (int i = 0; i < kCount; ++i) {
    if (!ref[i].present) continue;
    if (result.empty() || i == 0 || !ref[i - 1].present || ref[i - 1].closes)
      result.push_back({i, i});
    else
      result.back().last = i;
  }
  return result;
}

std::string describe(const Ref& ref) {
  std::string s;
  for (const Span& sp : spans(ref)) {
    const DateState& a = ref[sp.first];
    Piece p{kDates[sp.first], kDates[sp.last], a.urgency, a.dominated, a.observable};
    if (!s.empty()) s += " ";
    s += fixtures::describe(make({p}));
    if (!ref[sp.last].closes) s += "!";  // an interval that never closes: a reference bug
  }
  return s.empty() ? "{}" : s;
}

// The reference rules --------------------------------------------------------------------------

Ref refShift(const Ref& a, long long amount) {
  Ref out(kCount);
  for (int i = 0; i < kCount; ++i) {
    // Infinities do not move, and no finite bound leaves the window, so the outer samples keep
    // their state. Any other date takes the state found amount earlier: with amount 3, date 10
    // reads date 7.
    if (i == 0 || i == kCount - 1 || isFar(i))
      out[i] = a[i];
    else
      out[i] = a[indexOf(kDates[i] - amount)];
  }
  return out;
}

Ref refIntersect(const Ref& a, const Ref& b) {
  Ref out(kCount);
  for (int i = 0; i < kCount; ++i) {
    if (!a[i].present || !b[i].present) continue;
    // Domination comes from the target alone. [0,10] with [5,20] closes at 10, the first end
    // reached. Touching results stay separate, so [0,4] [5,9] with [0,9] gives two intervals.
    out[i] = DateState{true, std::max(a[i].urgency, b[i].urgency), a[i].dominated,
                       a[i].observable || b[i].observable, a[i].closes || b[i].closes};
  }
  return out;
}

void refClean(Ref& ref) {
  const std::vector<Span> all = spans(ref);
  if (all.empty()) return;
  Span kept = all[0];
  for (size_t k = 1; k < all.size(); ++k) {
    const Span next = all[k];
    const DateState& a = ref[kept.first];
    const DateState& b = ref[next.first];
    const bool touching = next.first == kept.last + 1;
    // Lazy [0,4] and delayable [5,9] can become delayable [0,9], as both forms are urgent only at
    // 9. A delayable left side never merges: its own last date would stop being urgent.
    const bool urgencyFits = a.urgency != DELAYABLE &&
                             (b.urgency == a.urgency || (a.urgency == LAZY && b.urgency == DELAYABLE));
    if (touching && urgencyFits && a.dominated == b.dominated && a.observable == b.observable) {
      ref[kept.last].closes = false;
      // The next round reads the urgency at kept.first, so the whole grown interval must carry the
      // later one.
      for (int i = kept.first; i <= kept.last; ++i) ref[i].urgency = b.urgency;
      kept.last = next.last;
    } else {
      kept = next;
    }
  }
}

// Dates covered by b once each of its intervals starts delay earlier.
std::vector<bool> refDelayed(const Ref& b, long long delay) {
  std::vector<bool> covered(kCount, false);
  for (const Span& sp : spans(b)) {
    long long low = kDates[sp.first];
    // With delay 3, [10,12] covers 7 to 12. An infinite delay reaches back to kMin. A start at
    // kMin is left alone, since kMin - 3 would map to the kFarLow sample and leave kMin uncovered.
    if (delay != 0 && low != kMin) low = (delay == kMin || delay == kMax) ? kMin : low - delay;
    for (int i = indexOf(low); i <= sp.last; ++i) covered[i] = true;
  }
  return covered;
}

Ref refSubtract(const Ref& a, const Ref& b, long long delay) {
  const std::vector<bool> removed = refDelayed(b, delay);
  Ref out(kCount);
  for (int i = 0; i < kCount; ++i) {
    if (!a[i].present || removed[i]) continue;
    out[i] = a[i];
    // The last date before a cut becomes an end: [0,10] minus [5,6] with delay 2 loses 3 to 6 and
    // leaves [0,2] [7,10].
    if (i + 1 < kCount && removed[i + 1]) out[i].closes = true;
  }
  refClean(out);
  return out;
}

Ref refUnite(const Ref& a, const Ref& b) {
  Ref out(kCount);
  for (int i = 0; i < kCount; ++i) out[i] = a[i].present ? a[i] : b[i];
  refClean(out);
  return out;
}

// Reference queries.
bool refUrgent(const Ref& r, int i) {
  // Delayable [5,8] is urgent at 8 alone, an eager interval throughout.
  return r[i].present &&
         (r[i].urgency == EAGER || (r[i].urgency == DELAYABLE && r[i].closes));
}

long long refNext(const Ref& r, int i) {
  for (int j = i; j < kCount; ++j)
    if (r[j].present) return kDates[j];
  return kMax;
}

long long refDeadline(const Ref& r, int i, bool observableOnly) {
  if (r[i].present && r[i].urgency == EAGER && (!observableOnly || r[i].observable))
    return kDates[i];
  // From date 0, lazy [0,4] sets no deadline; a following [6,9] gives 6 when eager, its first
  // date, and 9 when delayable, its last.
  for (int j = i; j < kCount; ++j) {
    if (!r[j].present || r[j].urgency == LAZY || (observableOnly && !r[j].observable)) continue;
    if (r[j].urgency == EAGER) return kDates[j];
    while (!r[j].closes && j + 1 < kCount) ++j;
    return kDates[j];
  }
  return kMax;
}

// Comparison --------------------------------------------------------------------------------

// Empty when the engine's constraint matches the reference, else what differs.
std::string compare(const Constraint& c, const Ref& ref, bool mustBeValid) {
  std::ostringstream err;
  // The text shows interval limits and domination marks, which the per-date loop does not look at;
  // the loop tests the query methods. Differences are collected so one failure reports them all.
  const std::string got = fixtures::describe(c);
  const std::string want = describe(ref);
  if (got != want) err << "intervals: got " << got << ", want " << want << "; ";
  if (mustBeValid && !c.check()) err << "check() fails on " << got << "; ";
  for (int i = 0; i < kCount; ++i) {
    const Time t(kDates[i]);
    const DateState& s = ref[i];
    if (c.in(t) != s.present) err << "in(" << kDates[i] << ") ";
    if (c.urgent(t) != refUrgent(ref, i)) err << "urgent(" << kDates[i] << ") ";
    if (c.observable(t) != (s.present && s.observable)) err << "observable(" << kDates[i] << ") ";
    if (c.next(t).mTime != refNext(ref, i))
      err << "next(" << kDates[i] << ")=" << c.next(t).mTime << " ";
    if (c.deadline(t).mTime != refDeadline(ref, i, false))
      err << "deadline(" << kDates[i] << ")=" << c.deadline(t).mTime << " want "
          << refDeadline(ref, i, false) << " ";
    if (c.observableDeadline(t).mTime != refDeadline(ref, i, true))
      err << "observableDeadline(" << kDates[i] << ") ";
  }
  return err.str();
}

// Random valid constraints -----------------------------------------------------------------

class Generator {
 public:
  explicit Generator(unsigned seed) : mRandom(seed) {}

  // n must be positive. The standard fixes the sequence of mt19937 but not the results of its
  // distributions, so a plain remainder gives the same cases on each platform.
  int below(int n) { return static_cast<int>(mRandom() % static_cast<unsigned>(n)); }

  Urgency urgency() { return static_cast<Urgency>(below(3)); }

  // Up to four intervals with bounds in [-20, 20] (or infinite), touching now and then.
  std::vector<Piece> pieces(bool withDominated) {
    std::vector<Piece> result;
    const int count = below(5);
    long long position = -20 + below(8);
    for (int n = 0; n < count && position <= 20; ++n) {
      Piece p;
      // Only the first interval may start at kMin and, below, only the last may end at kMax, which
      // keeps the list ordered and free of overlaps.
      p.low = (n == 0 && below(4) == 0) ? kMin : position;
      p.high = position + below(6);
      if (p.high > 20) break;
      if (n == count - 1 && below(4) == 0) p.high = kMax;
      p.urgency = urgency();
      // When domination is off this draws no number, so the flag also changes the random values
      // that follow.
      p.dominated = withDominated && below(4) == 0;
      p.observable = below(5) != 0;
      result.push_back(p);
      if (p.high == kMax) break;
      position = p.high + 1 + below(4);
    }
    return result;
  }

  long long delay() {
    // One pick in ten gives an infinite delay, three give zero, and the other six draw 0 to 5.
    const int pick = below(10);
    if (pick == 0) return kMax;
    return pick <= 3 ? 0 : below(6);
  }

 private:
  std::mt19937 mRandom;
};

// Model clocks that differ by whole microseconds: clock k reads logical time - k.
class ReferenceTest : public ::testing::Test {
 protected:
  ReferenceTest() : mLogical("l", mSimu) {
    for (int k = 0; k <= 10; ++k) {
      mLogical.wait(Time(k));
      mClocks.push_back(new Clock("c", mLogical));
      mClocks.back()->reset();
    }
    mLogical.wait(Time(50));
  }
  // The clocks are built on mLogical, so they go here, before the members are destroyed.
  ~ReferenceTest() override {
    for (Clock* c : mClocks) delete c;
  }

  // Target on the middle clock, operand on a clock whose dates are the target's minus shift.
  const Clock* target() const { return mClocks[5]; }
  // shift must stay in -5..5 to index the eleven clocks. With shift 3 the operand's [0,4] is [3,7]
  // on the target's clock.
  const Clock* operandClock(int shift) const { return mClocks[5 + shift]; }

  SimuClock mSimu{"s"};
  LogicalClock mLogical;
  std::vector<Clock*> mClocks;
  Generator mGen{kSeed};
};

std::string context(int index, const std::vector<Piece>& a, const std::vector<Piece>& b,
                    long long extra) {
  std::ostringstream os;
  os << "case " << index << " (seed " << kSeed << "): " << fixtures::describe(a) << " with "
     << fixtures::describe(b) << ", shift/delay " << extra;
  return os.str();
}

// No operator is applied, so a failure here points to the queries or to the model rather than to
// the algebra.
TEST_F(ReferenceTest, QueriesOnRandomConstraints) {
  for (int n = 0; n < kCases; ++n) {
    const std::vector<Piece> a = mGen.pieces(true);
    const std::string err = compare(make(a), toRef(a), true);
    ASSERT_EQ(err, "") << context(n, a, {}, 0);
  }
}

TEST_F(ReferenceTest, Shift) {
  for (int n = 0; n < kCases; ++n) {
    const std::vector<Piece> a = mGen.pieces(true);
    const long long amount = mGen.below(11) - 5;
    Constraint c = make(a);
    c += Time(amount);
    ASSERT_EQ(compare(c, refShift(toRef(a), amount), true), "") << context(n, a, {}, amount);
    c -= Time(amount);
    ASSERT_EQ(fixtures::describe(c), fixtures::describe(a)) << context(n, a, {}, amount);
  }
}

TEST_F(ReferenceTest, Intersection) {
  for (int n = 0; n < kCases; ++n) {
    const std::vector<Piece> a = mGen.pieces(true);
    const std::vector<Piece> b = mGen.pieces(true);
    const int shift = mGen.below(11) - 5;
    Constraint c = make(a, target());
    c &= make(b, operandClock(shift));
    const Ref want = refIntersect(toRef(a), refShift(toRef(b), shift));
    ASSERT_EQ(compare(c, want, true), "") << context(n, a, b, shift);
  }
}

TEST_F(ReferenceTest, PlainSubtraction) {
  for (int n = 0; n < kCases; ++n) {
    const std::vector<Piece> a = mGen.pieces(true);
    const std::vector<Piece> b = mGen.pieces(false);
    const long long delay = mGen.delay();
    Constraint c = make(a);
    // The delay is set on the target but moves the starts of the operand, so it has to be in place
    // before the subtraction.
    c.setDelay(Time(delay));
    c -= make(b);
    ASSERT_EQ(compare(c, refSubtract(toRef(a), toRef(b), delay), true), "")
        << context(n, a, b, delay);
  }
}

TEST_F(ReferenceTest, DominationThenApplyDominationRemovesTheDelayedOperand) {
  for (int n = 0; n < kCases; ++n) {
    const std::vector<Piece> a = mGen.pieces(false);
    const std::vector<Piece> b = mGen.pieces(false);
    const long long delay = mGen.delay();
    const int shift = mGen.below(11) - 5;
    Constraint c = make(a, target());
    c.setDelay(Time(delay));
    // Subtraction now marks dates instead of removing them. a starts unmarked, so
    // applyDomination() drops just what b covered.
    c.setDomination(true);
    c -= make(b, operandClock(shift));
    ASSERT_TRUE(c.check()) << fixtures::describe(c) << "; " << context(n, a, b, delay);
    // Domination only marks: the dates are all still there.
    for (int i = 0; i < kCount; ++i)
      ASSERT_EQ(c.in(Time(kDates[i])), toRef(a)[i].present) << context(n, a, b, delay);
    c.applyDomination();
    const Ref want = refSubtract(toRef(a), refShift(toRef(b), shift), delay);
    ASSERT_EQ(compare(c, want, true), "") << context(n, a, b, delay);
  }
}

// Several priorities may dominate one executable before activation drops the marked parts.
TEST_F(ReferenceTest, ChainedDominations) {
  for (int n = 0; n < kCases; ++n) {
    const std::vector<Piece> a = mGen.pieces(false);
    const std::vector<Piece> b = mGen.pieces(false);
    const std::vector<Piece> d = mGen.pieces(false);
    const long long delayB = mGen.delay();
    const long long delayD = mGen.delay();
    Constraint c = make(a);
    c.setDomination(true);
    c.setDelay(Time(delayB));
    c -= make(b);
    // New marks must add to the earlier ones, each with its own delay. From [0,20], [5,6] with
    // delay 0 and then [10,12] with delay 2 leave [0,4] [7,7] [13,20].
    c.setDelay(Time(delayD));
    c -= make(d);
    ASSERT_TRUE(c.check()) << fixtures::describe(c) << "; " << context(n, a, b, delayB);
    c.applyDomination();
    const Ref want = refSubtract(refSubtract(toRef(a), toRef(b), delayB), toRef(d), delayD);
    ASSERT_EQ(compare(c, want, true), "")
        << context(n, a, b, delayB) << " then " << fixtures::describe(d) << " delay " << delayD;
  }
}

// [0,4] and [5,9] do not overlap, as 5 > 4; touching operands are thus kept and exercise merging.
bool overlaps(const Piece& p, const std::vector<Piece>& pieces) {
  for (const Piece& q : pieces)
    if (std::max(p.low, q.low) <= std::min(p.high, q.high)) return true;
  return false;
}

TEST_F(ReferenceTest, UnionOfNonOverlappingOperands) {
  for (int n = 0; n < kCases; ++n) {
    const std::vector<Piece> a = mGen.pieces(true);
    const int shift = mGen.below(11) - 5;
    // Keep only the operand intervals that, seen in the target's clock, miss the target.
    std::vector<Piece> b;
    for (Piece p : mGen.pieces(true)) {
      Piece moved = p;
      // A shifted kMin would become an ordinary date. Only the copy is moved: b stays in its own
      // clock and the engine converts it.
      if (moved.low != kMin) moved.low += shift;
      if (moved.high != kMax) moved.high += shift;
      if (!overlaps(moved, a)) b.push_back(p);
    }
    Constraint c = make(a, target());
    c |= make(b, operandClock(shift));
    const Ref want = refUnite(toRef(a), refShift(toRef(b), shift));
    ASSERT_EQ(compare(c, want, true), "") << context(n, a, b, shift);
  }
}

}  // namespace

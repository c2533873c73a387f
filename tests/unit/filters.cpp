// The semantics and scheduling filters: wait bound, marks and who survives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connector.hpp"
#include "constraint.hpp"
#include "engine.hpp"
#include "executables.hpp"

namespace {

const QUN::Time MAX = QUN::Time::MAX;
const QUN::Time MIN = QUN::Time::MIN;

QUN::Time ms(long long v) { return QUN::Time(v * 1000); }

// One candidate: its intervals, or no constraint at all.
struct Cand {
  bool constrained;
  std::vector<Interval> intervals;
};

Cand free() { return Cand{false, {}}; }
Cand never() { return Cand{true, {}}; }
Cand win(QUN::Time low, QUN::Time high, Urgency u) {
  return Cand{true, {Interval(low, high, u, false, true)}};
}

// Candidates are interactions of one legal connector, in the order given.
class Candidates {
 public:
  explicit Candidates(const std::vector<Cand>& cands) : mConnector("c", nullptr, false) {
    mConnector.mNext = nullptr;
    Interaction** tail = &mConnector.mFeasibleInter;
    for (const Cand& c : cands) {
      auto i = std::make_unique<Interaction>(&mConnector, BitVector(static_cast<int>(mAll.size())));
      if (c.constrained) {
        auto* k = new Constraint(Interval(MIN, MAX, LAZY, false, true));
        k->clear();
        for (const Interval& iv : c.intervals) k->mIntervals.push_back(iv);
        i->mConstraint = k;
      }
      *tail = i.get();
      tail = &i->mNext;
      mAll.push_back(std::move(i));
    }
    *tail = nullptr;
    mView.initialize(mAll.empty() ? nullptr : &mConnector, nullptr);
  }

  Executables& view() { return mView; }
  // Indices of the candidates that carry none of the bits of mask.
  std::vector<int> visible(unsigned mask) {
    std::vector<int> out;
    for (Executables::iterator it = mView.begin(mask); it != mView.end(mask); ++it) {
      for (unsigned k = 0; k < mAll.size(); ++k) {
        if (mAll[k].get() == *it) out.push_back(static_cast<int>(k));
      }
    }
    return out;
  }
  Interaction& at(int k) { return *mAll[k]; }

 private:
  Connector mConnector;
  std::vector<std::unique_ptr<Interaction>> mAll;
  Executables mView;
};

TEST(FilterLevels, MasksAndMarks) {
  StandardSemantics semantics;
  EDFScheduler edf;
  EDFdeltaScheduler delta(ms(40));
  EmptyScheduler empty;
  struct Row {
    const Filter* filter;
    unsigned level, mask, mark;
  };
  const Row rows[] = {{&semantics, 0, 1, 1}, {&edf, 1, 3, 2}, {&delta, 1, 3, 2}, {&empty, 1, 3, 2}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.filter->level(), r.level);
    EXPECT_EQ(r.filter->mask(), r.mask);
    EXPECT_EQ(r.filter->mark(), r.mark);
  }
  EXPECT_EQ(delta.delta(), ms(40));
  delta.setDelta(MAX);
  EXPECT_EQ(delta.delta(), MAX);
  Filter& f = empty;
  f.setLevel(3);
  EXPECT_EQ(f.mask(), 15u);
  EXPECT_EQ(f.mark(), 8u);
}

struct Scenario {
  std::string name;
  std::vector<Cand> cands;
  QUN::Time now;
  QUN::Time incomingHigh;
  QUN::Time expectedHigh;
  std::vector<int> afterSemantics;
  std::vector<int> afterEdf;
  std::vector<int> afterDelta40;
};

class FilterScenario : public ::testing::TestWithParam<Scenario> {};

// Each scheduler runs after a fresh semantics pass, as in one engine step.
TEST_P(FilterScenario, Survivors) {
  const Scenario& s = GetParam();
  const StandardSemantics semantics;
  const EDFScheduler edf;
  const EDFdeltaScheduler delta40(ms(40));
  const EDFdeltaScheduler deltaInf(MAX);
  const EmptyScheduler empty;
  struct Run {
    const Filter* scheduler;
    std::vector<int> expected;
  };
  const Run runs[] = {{&edf, s.afterEdf},
                      {&delta40, s.afterDelta40},
                      {&deltaInf, s.afterEdf},
                      {&empty, s.afterSemantics}};
  for (const Run& r : runs) {
    Candidates c(s.cands);
    Interval wait(s.now, s.incomingHigh, LAZY, false, true);
    semantics.filter(c.view(), wait);
    EXPECT_EQ(wait.low(), s.now);
    EXPECT_EQ(wait.high(), s.expectedHigh);
    EXPECT_EQ(c.visible(Executables::ALL), s.afterSemantics);
    r.scheduler->filter(c.view(), wait);
    EXPECT_EQ(wait.high(), s.expectedHigh) << "a scheduler never moves the wait bound";
    EXPECT_EQ(c.visible(Executables::ALL), r.expected) << r.scheduler->level();
    // Only the filters' own bits are ever set.
    EXPECT_EQ(c.visible(0).size(), s.cands.size());
    EXPECT_EQ(c.visible(~3u).size(), s.cands.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FilterScenario,
    ::testing::Values(
        Scenario{"Nothing", {}, 0, MAX, MAX, {}, {}, {}},
        Scenario{"NothingKeepsBound", {}, ms(3), ms(20), ms(20), {}, {}, {}},
        // A can go now with no deadline, B between 50 and 60 ms.
        Scenario{"SoonestOrEarliestDeadline",
                 {win(0, MAX, LAZY), win(ms(50), ms(60), DELAYABLE)},
                 0, MAX, ms(60), {0, 1}, {1}, {0}},
        // A third candidate due at 30 ms makes B impossible in time.
        Scenario{"DeadlineCutsLaterWindow",
                 {win(0, MAX, LAZY), win(ms(50), ms(60), DELAYABLE), win(0, ms(30), DELAYABLE)},
                 0, MAX, ms(30), {0, 2}, {2}, {2}},
        Scenario{"EarliestDeadlineIsAlsoSoonest",
                 {win(0, ms(30), DELAYABLE), win(ms(10), ms(100), DELAYABLE)},
                 0, MAX, ms(30), {0, 1}, {0}, {0}},
        Scenario{"ExactTiesSurvive",
                 {win(ms(10), ms(20), DELAYABLE), win(0, MAX, LAZY), win(ms(10), ms(20), DELAYABLE)},
                 0, MAX, ms(20), {0, 1, 2}, {0, 2}, {0, 2}},
        Scenario{"NeverEnabledIsMarkedWithoutDeadline",
                 {never(), free(), win(0, ms(5), LAZY)},
                 ms(7), MAX, MAX, {1}, {1}, {1}},
        Scenario{"IncomingBoundActsAsDeadline",
                 {win(0, MAX, LAZY), win(ms(10), MAX, LAZY)},
                 0, ms(5), ms(5), {0}, {0}, {0}},
        Scenario{"EagerInsideIsDueNow",
                 {win(ms(10), ms(20), EAGER), win(ms(15), MAX, LAZY), free()},
                 ms(12), MAX, ms(12), {0, 2}, {0}, {0}},
        Scenario{"EagerAheadIsDeadlineAtItsStart",
                 {win(ms(50), ms(60), EAGER), win(ms(55), MAX, LAZY), free()},
                 0, MAX, ms(50), {0, 2}, {0}, {2}},
        Scenario{"DeltaNotEnoughAhead",
                 {free(), win(ms(30), ms(39), DELAYABLE)},
                 0, MAX, ms(39), {0, 1}, {1}, {1}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(Filters, SemanticsSeesSchedulerMarksButSchedulerDoesNotSeeSemanticsMarks) {
  Candidates c({win(0, ms(30), DELAYABLE), win(0, MAX, LAZY), win(ms(50), MAX, LAZY)});
  // A scheduler mark from an earlier pass must not hide the deadline from the semantics.
  c.at(0).mMark = 2;
  Interval wait(0, MAX, LAZY, false, true);
  StandardSemantics().filter(c.view(), wait);
  EXPECT_EQ(wait.high(), ms(30));
  EXPECT_EQ(c.at(2).mMark, 1u);
  // Candidate 2, rejected by the semantics, must not pull the EDF choice.
  c.at(0).mMark = 0;
  EDFScheduler().filter(c.view(), wait);
  EXPECT_EQ(c.visible(Executables::ALL), std::vector<int>{0});
  EXPECT_EQ(c.at(2).mMark, 1u);
}

TEST(Filters, DominatedCandidateIsIgnored) {
  Candidates c({win(0, ms(5), DELAYABLE), win(0, MAX, LAZY)});
  c.at(0).mDominated = true;
  Interval wait(0, MAX, LAZY, false, true);
  StandardSemantics().filter(c.view(), wait);
  EXPECT_EQ(wait.high(), MAX);
  EDFScheduler().filter(c.view(), wait);
  EXPECT_EQ(c.visible(Executables::ALL), std::vector<int>{1});
  EXPECT_EQ(c.at(0).mMark, 0u);
}

TEST(Filters, SemanticsAgainLaterOnlyAddsMarks) {
  Candidates c({win(0, ms(10), LAZY), win(0, MAX, LAZY), win(ms(20), ms(40), DELAYABLE)});
  Interval wait(0, MAX, LAZY, false, true);
  const StandardSemantics semantics;
  semantics.filter(c.view(), wait);
  EXPECT_EQ(c.visible(Executables::ALL), (std::vector<int>{0, 1, 2}));
  wait.setLow(ms(15));
  semantics.filter(c.view(), wait);
  EXPECT_EQ(wait.high(), ms(40));
  EXPECT_EQ(c.visible(Executables::ALL), (std::vector<int>{1, 2}));
}

// The filters keep notes of the candidates from one call to the next: notes of an earlier,
// longer view must neither decide nor mark anything in a later one.
TEST(Filters, OneFilterServesStepAfterStep) {
  const StandardSemantics semantics;
  const EDFScheduler edf;
  const EDFdeltaScheduler delta(ms(40));
  for (const Filter* scheduler : std::vector<const Filter*>{&edf, &delta}) {
    // Everything here survives the semantics; the scheduler hides only candidate 1.
    Candidates first({free(), win(ms(50), MAX, LAZY), free()});
    Interval wait(0, MAX, LAZY, false, true);
    semantics.filter(first.view(), wait);
    scheduler->filter(first.view(), wait);
    const std::vector<int> firstSurvivors = first.visible(Executables::ALL);
    std::vector<unsigned> firstMarks;
    for (int k = 0; k < 3; ++k) firstMarks.push_back(first.at(k).mMark);

    // Its deadline at 5 ms would hide candidates of the first view, were they still noted.
    Candidates second({win(0, ms(5), DELAYABLE), free()});
    Interval again(0, MAX, LAZY, false, true);
    semantics.filter(second.view(), again);
    EXPECT_EQ(again.high(), ms(5));
    scheduler->filter(second.view(), again);
    Candidates fresh({win(0, ms(5), DELAYABLE), free()});
    Interval wait3(0, MAX, LAZY, false, true);
    StandardSemantics().filter(fresh.view(), wait3);
    if (scheduler == &edf) {
      EDFScheduler().filter(fresh.view(), wait3);
    } else {
      EDFdeltaScheduler(ms(40)).filter(fresh.view(), wait3);
    }
    EXPECT_EQ(second.visible(Executables::ALL), fresh.visible(Executables::ALL));
    EXPECT_EQ(first.visible(Executables::ALL), firstSurvivors);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(first.at(k).mMark, firstMarks[k]) << k;
    // An empty view after a full one hides nothing and keeps the bound.
    Candidates none({});
    Interval open(ms(3), ms(20), LAZY, false, true);
    semantics.filter(none.view(), open);
    scheduler->filter(none.view(), open);
    EXPECT_EQ(open.high(), ms(20));
  }
}

}  // namespace

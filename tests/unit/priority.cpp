// Priorities: registration with connectors, flags, domination and static levels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model-fixtures.hpp"

using namespace fixture;

namespace {

using Spans = std::vector<std::vector<long long>>;

// Connectors A, B, D (one port each) in compound top, plus the sub-compound sub with E.
struct PriorityTest : ::testing::Test {
  PriorityTest() : top(new TestCompound("top", nullptr)), sub(new TestCompound("sub", top.get())) {
    A = connector("A", top.get());
    B = connector("B", top.get());
    D = connector("D", top.get());
    E = connector("E", sub);
  }
  TestConnector* connector(const char* name, Compound* holder) {
    TestAtom* atom = new TestAtom(name, holder);
    return new TestConnector(name, holder, false, atom->port("p"));
  }
  // SetupRegistersWithPatternsAndConnectors calls this again for A and expects the inhibitors of
  // the interaction its priority was built with, so equal arguments must yield the same object.
  static Interaction* all(Connector* c) { return Interaction::Create(c, BitVector::SINGLE); }
  // Several tests drop the result: constructing the priority is enough for its holder to take it
  // into account. A null high is passed on as a null pattern.
  TestPriority* prio(Connector* low, Connector* high, Compound* holder = nullptr) {
    return new TestPriority(holder != nullptr ? holder : low->holder(), all(low),
                            high != nullptr ? all(high) : nullptr);
  }
  std::vector<int> levels() {
    return {A->getPriority(), B->getPriority(), D->getPriority(), E->getPriority()};
  }

  std::unique_ptr<TestCompound> top;
  TestCompound* sub;
  TestConnector* A;
  TestConnector* B;
  TestConnector* D;
  TestConnector* E;
};

const int none = -9999;

// A < B starts at 0 and 1; B < D then finds B at 1 and puts D one above it, at 2. E is in no
// priority and keeps none.
TEST_F(PriorityTest, StaticLevelsInListingOrder) {
  prio(A, B);
  prio(B, D);
  top->setup(nullptr);
  top->setStaticPrioLevel();
  EXPECT_EQ(levels(), (std::vector<int>{0, 1, 2, none}));
}

// B < D comes first and takes 0 and 1, so A has to go one below B, at -1. Levels may therefore be
// negative.
TEST_F(PriorityTest, StaticLevelsInReverseListingOrder) {
  prio(B, D);
  prio(A, B);
  top->setup(nullptr);
  top->setStaticPrioLevel();
  EXPECT_EQ(levels(), (std::vector<int>{-1, 0, 1, none}));
}

TEST_F(PriorityTest, StaticLevelsPropagateThroughInhibitors) {
  // Once B has a level, b < f is handled at once through B's inhibitors, so F is placed
  // above the chain before d < f comes in turn.
  TestConnector* F = connector("F", top.get());
  prio(A, B);
  prio(D, F);
  prio(B, D);
  top->setup(nullptr);
  top->setStaticPrioLevel();
  EXPECT_EQ(levels(), (std::vector<int>{0, 1, 2, none}));
  EXPECT_EQ(F->getPriority(), 3);
}

// Without setup() there are no inhibitors to lead from B to D. D < F starts a fresh pair at 0 and
// 1, and the later B < D finds both ends placed and moves neither.
TEST_F(PriorityTest, StaticLevelsNeedRegistrationToPropagate) {
  TestConnector* F = connector("F", top.get());
  prio(A, B);
  prio(D, F);
  prio(B, D);
  top->setStaticPrioLevel();
  EXPECT_EQ(levels(), (std::vector<int>{0, 1, 0, none}));
  EXPECT_EQ(F->getPriority(), 1);
}

// Each compound numbers its own connectors from 0: E and F in sub get 0 and 1, just as A and B do
// in top.
TEST_F(PriorityTest, StaticLevelsRecurseIntoSubCompounds) {
  TestConnector* F = connector("F", sub);
  new TestPriority(sub, all(E), all(F));
  prio(A, B);
  top->setup(nullptr);
  top->setStaticPrioLevel();
  EXPECT_EQ(levels(), (std::vector<int>{0, 1, none, 0}));
  EXPECT_EQ(F->getPriority(), 1);
}

TEST_F(PriorityTest, PriorityWithoutHighLeavesLevelsAlone) {
  prio(A, nullptr);
  prio(B, D);
  top->setup(nullptr);
  top->setStaticPrioLevel();
  EXPECT_EQ(levels(), (std::vector<int>{none, 0, 1, none}));
}

TEST_F(PriorityTest, SetupRegistersWithPatternsAndConnectors) {
  TestPriority* p = prio(A, B);
  p->setup();
  p->setup();
  // The second setup() adds to the pattern's inhibitors again, giving 2, while the connectors'
  // sets still hold the priority once.
  EXPECT_EQ(all(A)->mInhibitors.count(), 2);
  EXPECT_EQ(A->dominatedPriorities().count(), 1);
  EXPECT_EQ(B->dominatorPriorities().count(), 1);
  EXPECT_EQ(A->dominatorPriorities().count(), 0);
  EXPECT_EQ(D->dominatorPriorities().count(), 0);
}

TEST_F(PriorityTest, SetupWithoutHighRegistersEverySibling) {
  TestPriority* p = prio(B, nullptr);
  p->setup();
  EXPECT_EQ(B->dominatedPriorities().count(), 1);
  EXPECT_EQ(B->dominatorPriorities().count(), 0);
  EXPECT_EQ(A->dominatorPriorities().count(), 1);
  EXPECT_EQ(D->dominatorPriorities().count(), 1);
  EXPECT_EQ(E->dominatorPriorities().count(), 0);  // another compound
}

TEST_F(PriorityTest, CompoundSetupReachesSubCompounds) {
  TestPriority* inner = new TestPriority(sub, all(E), nullptr);
  TestPriority* outer = prio(A, B);
  top->setup(nullptr);
  EXPECT_TRUE(E->dominatedPriorities().Belongs(inner));
  EXPECT_TRUE(A->dominatedPriorities().Belongs(outer));
}

TEST_F(PriorityTest, ResetClearsBothFlags) {
  TestPriority* p = prio(A, B);
  EXPECT_FALSE(p->evaluated());
  EXPECT_FALSE(p->applied());
  p->setEvaluated(true);
  p->setApplied(true);
  p->reset();
  EXPECT_FALSE(p->evaluated());
  EXPECT_FALSE(p->applied());
}

TEST_F(PriorityTest, ApplyWithUntimedHighDominatesWholly) {
  Priority p(top.get(), all(A), all(B), QUN::Time(3));
  Interaction low(A, BitVector::SINGLE), high(B, BitVector::SINGLE);
  low.mConstraint = makeConstraint({{0, 10, false}});
  Constraint* before = low.mConstraint;
  p.apply(low, high);
  EXPECT_TRUE(low.mDominated);
  EXPECT_TRUE(p.applied());
  // An untimed high leaves no instant for low, so the delay of 3 plays no part: the flag is set
  // and the constraint stays the same object with the same span.
  EXPECT_EQ(low.mConstraint, before);
  EXPECT_EQ(spansOf(low.mConstraint), (Spans{{0, 10, 0}}));
}

TEST_F(PriorityTest, ApplyWithTimedHighMarksWithDelay) {
  Priority p(top.get(), all(A), all(B), QUN::Time(2));
  Interaction low(A, BitVector::SINGLE), high(B, BitVector::SINGLE);
  high.mConstraint = makeConstraint({{5, 20, false}});
  p.apply(low, high);
  EXPECT_FALSE(low.mDominated);
  ASSERT_NE(low.mConstraint, nullptr);
  // High is possible from 5 to 20; with a delay of 2, low is marked from 5 - 2 = 3 up to 20. Low
  // had no constraint, so the result covers the whole range, split into three spans.
  EXPECT_EQ(spansOf(low.mConstraint), (Spans{{kMin, 2, 0}, {3, 20, 1}, {21, kMax, 0}}));
  // Marking just tags a span; applyDomination() is what cuts 3 to 20 out of the window.
  low.mConstraint->applyDomination();
  EXPECT_EQ(spansOf(low.mConstraint), (Spans{{kMin, 2, 0}, {21, kMax, 0}}));
}

}  // namespace

// Activation of a compound tree: legal list and internal chain order, priority application,
// domination clean-up, warnings and incremental re-evaluation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model-fixtures.hpp"

using namespace fixture;

namespace {

using Spans = std::vector<std::vector<long long>>;
using Names = std::vector<std::string>;

// A connector over the single port of a new atom of the same name.
TestConnector* solo(const char* name, Compound* holder, bool offered = true) {
  TestAtom* atom = new TestAtom(name, holder);
  return new TestConnector(name, holder, false, atom->port("p", offered));
}

TestAtom* atomOf(Connector* c) { return static_cast<TestAtom*>(c->mPorts[0]->atomHolder()); }

Interaction* all(Connector* c) { return Interaction::Create(c, BitVector::SINGLE); }

TEST(Activation, EmptyCompound) {
  TestCompound top("top", nullptr);
  top.mInternals = reinterpret_cast<Port*>(&top);  // stale value from elsewhere
  EXPECT_EQ(top.activate(true), nullptr);
  EXPECT_EQ(top.mInternals, nullptr);
}

TEST(Activation, LegalListIsReverseDepthFirst) {
  TestCompound top("top", nullptr);
  TestCompound* s1 = new TestCompound("S1", &top);
  TestCompound* s2 = new TestCompound("S2", &top);
  solo("a", s1);
  solo("b", s1);
  solo("c", s2);
  solo("d", &top);
  solo("x", &top, false);  // not legal
  solo("e", &top);
  for (bool opt : {false, true}) {
    EXPECT_EQ(namesOf(top.activate(opt)), (Names{"e", "d", "c", "b", "a"}));
  }
}

TEST(Activation, InternalChainIsReverseDepthFirst) {
  TestCompound top("top", nullptr);
  TestCompound* s = new TestCompound("S", &top);
  std::unique_ptr<Constraint> k(makeConstraint({{0, 10, false}}));
  TestAtom* x = new TestAtom("X", s);
  TestAtom* y = new TestAtom("Y", &top);
  auto internal = [&](TestAtom* a, const char* name, bool offered, bool timed) {
    Port* p = a->port(name, offered);
    p->setInternal();
    if (timed) p->mConstraint = k.get();
    return p;
  };
  Port* i1 = internal(x, "i1", true, true);
  internal(x, "untimed", true, false);
  internal(x, "absent", false, true);
  x->port("plain")->mConstraint = k.get();  // not internal
  Port* i2 = internal(x, "i2", true, true);
  Port* j1 = internal(y, "j1", true, true);
  top.activate(false);
  std::vector<Port*> chain;
  for (Port* p = top.mInternals; p != nullptr; p = p->mNext) chain.push_back(p);
  EXPECT_EQ(chain, (std::vector<Port*>{j1, i2, i1}));
  EXPECT_EQ(s->mInternals, i2);
  for (Port* p : {i1, i2, j1}) p->mConstraint = nullptr;
  x->mPorts[3]->mConstraint = nullptr;
}

// Activation keeps which ports of an atom are internal; ports added or made internal later, and
// offers withdrawn, must still be seen by the next activation.
TEST(Activation, InternalChainFollowsLaterPortChanges) {
  TestCompound top("top", nullptr);
  std::unique_ptr<Constraint> k(makeConstraint({{0, 10, false}}));
  TestAtom* x = new TestAtom("X", &top);
  Port* a = x->port("a");
  a->setInternal();
  a->mConstraint = k.get();
  Port* b = x->port("b");
  b->mConstraint = k.get();
  auto chain = [&top] {
    std::vector<Port*> ports;
    for (Port* p = top.mInternals; p != nullptr; p = p->mNext) ports.push_back(p);
    return ports;
  };
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{a}));

  b->setInternal();
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{b, a}));

  Port* c = x->port("c");
  c->setInternal();
  c->mConstraint = k.get();
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{c, b, a}));

  // An offer withdrawn in the atom's own transition, after which its links are reset...
  b->mSynced = false;
  x->resetLink();
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{c, a}));
  // ...or by other code, for an atom the model marks as changed elsewhere.
  x->setChangedElsewhere();
  b->mSynced = true;
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{c, b, a}));
  b->mSynced = false;
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{c, a}));

  // Atoms that had no internal port at the last activation: one of this compound, one inside a
  // sub-compound, and one whose holder is another compound.
  TestCompound* s = new TestCompound("S", &top);
  TestAtom* y = new TestAtom("Y", s);
  TestAtom* z = new TestAtom("Z", nullptr);
  top.mComponents.add(z);
  Port* d = x->port("d");
  Port* e = y->port("e");
  Port* f = z->port("f");
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{c, a}));
  for (Port* p : {d, e, f}) {
    p->setInternal();
    p->mConstraint = k.get();
  }
  top.activate(true);
  EXPECT_EQ(chain(), (std::vector<Port*>{f, e, d, c, a}));
  for (Port* p : {a, b, c, d, e, f}) p->mConstraint = nullptr;
}

TEST(Activation, SubconnectorIsOnlySeenThroughItsExportedPort) {
  TestCompound top("top", nullptr);
  TestCompound* s = new TestCompound("S", &top);
  TestAtom* a = new TestAtom("A", s);
  TestAtom* b = new TestAtom("B", &top);
  TestConnector* low = new TestConnector("low", s, true, a->port("p"));
  Port* x = low->exportPort("x");
  TestConnector* up = new TestConnector("up", &top, false, x, b->port("q"));
  Connector* list = top.activate(false);
  EXPECT_EQ(namesOf(list), Names{"up"});
  EXPECT_TRUE(low->legal());
  EXPECT_EQ(low->mNext, nullptr);
  EXPECT_TRUE(x->mSynced);
  EXPECT_STREQ(up->label(), "top/up/S:low|B:q");
}

// Three independent connectors L, H, C of one compound, each over its own atom.
struct PriorityActivation : ::testing::Test {
  PriorityActivation() : top(new TestCompound("top", nullptr)) {
    L = solo("L", top.get());
    H = solo("H", top.get());
    C = solo("C", top.get());
  }
  int evaluations(TestConnector* c) const { return c->evaluations; }

  std::unique_ptr<TestCompound> top;
  TestConnector* L;
  TestConnector* H;
  TestConnector* C;
};

TEST_F(PriorityActivation, AppliedPriorityIsRedoneAfterItsConnectorsChange) {
  TestPriority* p = new TestPriority(top.get(), all(L), all(H));
  top->setup(nullptr);
  EXPECT_EQ(namesOf(top->activate(true)), (Names{"C", "H", "L"}));
  EXPECT_TRUE(p->evaluated() && p->applied());
  EXPECT_TRUE(L->mFeasibleInter->mDominated);
  EXPECT_FALSE(H->mFeasibleInter->mDominated);

  // Executing the dominating connector invalidates the dominated one as well.
  H->execute();
  EXPECT_FALSE(p->evaluated());
  EXPECT_FALSE(L->mEval);
  top->activate(true);
  EXPECT_EQ(evaluations(L), 2);
  EXPECT_EQ(evaluations(H), 2);
  EXPECT_EQ(evaluations(C), 1);
  EXPECT_TRUE(L->mFeasibleInter->mDominated);  // re-evaluated, then dominated again
  EXPECT_TRUE(p->applied());

  // An unrelated execution leaves both the evaluations and the priority alone.
  C->execute();
  top->activate(true);
  EXPECT_EQ(evaluations(L), 2);
  EXPECT_EQ(evaluations(H), 2);
  EXPECT_EQ(evaluations(C), 2);
  EXPECT_TRUE(p->evaluated());
  EXPECT_TRUE(L->mFeasibleInter->mDominated);

  // Without incremental evaluation everything is recomputed.
  top->activate(false);
  EXPECT_EQ(evaluations(L), 3);
  EXPECT_EQ(evaluations(C), 3);
  EXPECT_TRUE(L->mFeasibleInter->mDominated);  // and every priority is applied again
}

TEST_F(PriorityActivation, ExecutingTheLowConnectorResetsThePriority) {
  TestPriority* p = new TestPriority(top.get(), all(L), all(H));
  top->setup(nullptr);
  top->activate(true);
  L->mFeasibleInter->mDominated = false;  // let it run anyway
  L->execute();
  EXPECT_FALSE(p->evaluated());
  EXPECT_TRUE(H->mEval);
  top->activate(true);
  EXPECT_EQ(evaluations(L), 2);
  EXPECT_EQ(evaluations(H), 1);
  EXPECT_TRUE(L->mFeasibleInter->mDominated);
}

TEST_F(PriorityActivation, FalseGuardMarksEvaluatedWithoutEffect) {
  TestPriority* p = new TestPriority(top.get(), all(L), all(H));
  p->holds = false;
  top->setup(nullptr);
  top->activate(true);
  EXPECT_TRUE(p->evaluated());
  EXPECT_FALSE(p->applied());
  EXPECT_FALSE(L->mFeasibleInter->mDominated);
  p->holds = true;
  top->activate(true);
  EXPECT_FALSE(p->applied());  // not looked at again
  EXPECT_FALSE(L->mFeasibleInter->mDominated);
  atomOf(H)->resetLink();
  top->activate(true);
  EXPECT_TRUE(p->applied());
  EXPECT_TRUE(L->mFeasibleInter->mDominated);
}

TEST_F(PriorityActivation, NothingToDominate) {
  struct Case {
    bool lowOffered;
    bool highOffered;
  } cases[] = {{false, true}, {true, false}, {false, false}};
  for (const Case& k : cases) {
    TestCompound top2("top", nullptr);
    TestConnector* l = solo("L", &top2, k.lowOffered);
    TestConnector* h = solo("H", &top2, k.highOffered);
    TestPriority* p = new TestPriority(&top2, all(l), all(h));
    top2.activate(false);
    EXPECT_TRUE(p->evaluated());
    EXPECT_FALSE(p->applied());
    if (l->mFeasibleInter != nullptr) {
      EXPECT_FALSE(l->mFeasibleInter->mDominated);
    }
  }
}

TEST(PriorityPatterns, HighPatternNotFeasibleAppliesNothing) {
  // L lives in S and exports x, which U in top synchronises; H has ports h0, h1 of which only
  // h0 is offered, so the pattern {h0, h1} is in no feasible interaction. A full evaluation
  // must not undo the domination when U evaluates L again from above.
  for (int round = 0; round < 4; ++round) {
    bool patternFeasible = round % 2 == 1;
    bool opt = round >= 2;
    TestCompound top("top", nullptr);
    TestCompound* s = new TestCompound("S", &top);
    TestAtom* a = new TestAtom("A", s);
    TestAtom* b = new TestAtom("B", s);
    TestConnector* L = new TestConnector("L", s, true, a->port("p"));
    Port* x = L->exportPort("x");
    Port* h0 = b->port("h0");
    Port* h1 = b->port("h1", false);
    TestConnector* H = new TestConnector("H", s, false, h0, h1);
    H->completeAll = true;
    TestConnector* U = new TestConnector("U", &top, false, x);
    Interaction* high = patternFeasible ? Interaction::Create(H, 1, h0)
                                        : Interaction::Create(H, 2, h0, h1);
    TestPriority* p = new TestPriority(s, all(L), high);
    top.setup(nullptr);
    Connector* list = top.activate(opt);
    list = top.activate(opt);
    SCOPED_TRACE(opt ? "incremental" : "full");
    EXPECT_TRUE(p->evaluated());
    EXPECT_EQ(p->applied(), patternFeasible);
    EXPECT_EQ(L->mFeasibleInter->mDominated, patternFeasible);
    // The exported port follows the domination.
    EXPECT_EQ(x->mSynced, !patternFeasible);
    EXPECT_EQ(U->legal(), !patternFeasible);
    EXPECT_EQ(namesOf(list), patternFeasible ? Names{"H"} : (Names{"U", "H"}));
  }
}

TEST(PriorityPatterns, LowPatternSelectsInteractions) {
  // L has the feasible interactions {} , {q}, {p}, {p, q}; the pattern {p} picks the two
  // containing p.
  TestCompound top("top", nullptr);
  TestAtom* a = new TestAtom("A", &top);
  std::unique_ptr<Constraint> kp(makeConstraint({{0, 10, false}}));
  std::unique_ptr<Constraint> kq(makeConstraint({{5, 20, false}}));
  Port* p = a->port("p");
  Port* q = a->port("q");
  p->mConstraint = kp.get();
  q->mConstraint = kq.get();
  TestConnector* L = new TestConnector("L", &top, false, p, q);
  L->completeAll = true;
  TestConnector* H = solo("H", &top);
  new TestPriority(&top, Interaction::Create(L, 1, p), all(H));
  top.activate(false);
  std::vector<bool> dominated;
  for (Interaction* i = L->mFeasibleInter; i != nullptr; i = i->mNext)
    dominated.push_back(i->mDominated);
  EXPECT_EQ(listOf(L->mFeasibleInter),
            (std::vector<BitVector>{BitVector::EMPTY, setOf({1}), setOf({0}), setOf({0, 1})}));
  EXPECT_EQ(dominated, (std::vector<bool>{false, false, true, true}));
  p->mConstraint = q->mConstraint = nullptr;
}

TEST(PriorityTiming, DominatedPartsAreRemovedUnlessWhollyDominated) {
  TestCompound top("top", nullptr);
  std::unique_ptr<Constraint> kl(makeConstraint({{0, 10, false}}));
  std::unique_ptr<Constraint> kh(makeConstraint({{3, 5, false}}));
  TestConnector* L = solo("L", &top);
  TestConnector* H = solo("H", &top);
  TestConnector* C = solo("C", &top);
  L->mPorts[0]->mConstraint = kl.get();
  H->mPorts[0]->mConstraint = kh.get();
  TestPriority* byH = new TestPriority(&top, all(L), all(H));
  top.activate(false);
  EXPECT_EQ(spansOf(L->mFeasibleInter->mConstraint), (Spans{{0, 2, 0}, {6, 10, 0}}));

  // An untimed dominator on top: the interaction is wholly dominated and its marks stay.
  new TestPriority(&top, all(L), all(C));
  top.activate(false);
  EXPECT_TRUE(byH->applied());
  EXPECT_TRUE(L->mFeasibleInter->mDominated);
  EXPECT_EQ(spansOf(L->mFeasibleInter->mConstraint),
            (Spans{{0, 2, 0}, {3, 5, 1}, {6, 10, 0}}));
  L->mPorts[0]->mConstraint = nullptr;
  H->mPorts[0]->mConstraint = nullptr;
}

TEST(PriorityTiming, NoHighGivesWayToEveryLegalConnectorOfTheTree) {
  TestCompound top("top", nullptr);
  TestCompound* s = new TestCompound("S", &top);
  std::unique_ptr<Constraint> ka(makeConstraint({{0, 4, false}}));
  std::unique_ptr<Constraint> kb(makeConstraint({{10, 14, false}}));
  TestConnector* a = solo("a", s);
  TestConnector* L = solo("L", &top);
  TestConnector* b = solo("b", &top);
  solo("idle", &top, false);
  a->mPorts[0]->mConstraint = ka.get();
  b->mPorts[0]->mConstraint = kb.get();
  TestPriority* p = new TestPriority(&top, all(L), nullptr);
  top.setup(nullptr);
  top.activate(true);
  EXPECT_TRUE(p->applied());
  EXPECT_FALSE(L->mFeasibleInter->mDominated);
  EXPECT_EQ(spansOf(L->mFeasibleInter->mConstraint),
            (Spans{{kMin, -1, 0}, {5, 9, 0}, {15, kMax, 0}}));
  // Registered with its siblings only: executing b re-applies it.
  EXPECT_TRUE(b->dominatorPriorities().Belongs(p));
  EXPECT_FALSE(a->dominatorPriorities().Belongs(p));
  b->execute(QUN::Time(12));
  EXPECT_EQ(atomOf(b)->executed.size(), 1u);
  EXPECT_FALSE(p->evaluated());
  EXPECT_FALSE(L->mEval);
  a->mPorts[0]->mConstraint = nullptr;
  b->mPorts[0]->mConstraint = nullptr;
}

TEST(PriorityWarnings, SubconnectorsOfTheSameCompoundAreSkipped) {
  TestCompound top("top", nullptr);
  TestConnector* L1 = solo("L1", &top);
  TestConnector* H1 = solo("H1", &top);
  TestConnector* N1 = solo("N1", &top);
  for (TestConnector* sub : {L1, H1}) {
    Port* x = sub->exportPort("x");
    new TestConnector("over", &top, false, x);
  }
  ASSERT_TRUE(L1->isSubconnSameHolder() && H1->isSubconnSameHolder());
  std::vector<TestPriority*> prios = {
      new TestPriority(&top, all(L1), all(H1)),
      new TestPriority(&top, all(L1), all(N1)),
      new TestPriority(&top, all(N1), all(H1)),
      new TestPriority(&top, all(L1), nullptr),
  };
  const std::string expected =
      "WARNING: skip priority L1 < H1: L1 and H1 are subconnectors!\n"
      "WARNING: skip priority L1 < N1: L1 is a subconnector!\n"
      "WARNING: skip priority N1 < H1: H1 is a subconnector!\n"
      "WARNING: skip priority L1 < _: L1 is a subconnector!\n";
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStderr();
    top.activate(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << "round " << round;
    for (TestPriority* p : prios) {
      EXPECT_FALSE(p->evaluated());
      EXPECT_FALSE(p->applied());
    }
  }
}

}  // namespace

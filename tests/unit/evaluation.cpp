// Feasible interactions of a connector: broadcast search with maximal progress, single
// interaction, exported ports and incremental evaluation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model-fixtures.hpp"

using namespace fixture;

namespace {

using Spans = std::vector<std::vector<long long>>;

// One compound, atoms A..D with one port each; the tests wire a connector over some of them.
struct EvalTest : ::testing::Test {
  // Each index in atoms and ports belongs to the same atom. The sets in the expectations hold
  // positions in the connector's port list, which equal these indexes when ports are wired in this
  // order.
  EvalTest() : top(new TestCompound("top", nullptr)) {
    const char* names[] = {"A", "B", "C", "D"};
    for (const char* n : names) {
      TestAtom* a = new TestAtom(n, top.get());
      atoms.push_back(a);
      ports.push_back(a->port("p"));
    }
  }
  ~EvalTest() override {
    // Atom ports refer to these; they go after the model.
    top.reset();
    for (Constraint* k : owned) delete k;
  }

  // A second call for the same port replaces the pointer, while the older constraint lives on in
  // owned until teardown, so what may still point to it does not dangle.
  void timed(int port, std::vector<Span> spans) {
    Constraint* k = makeConstraint(spans);
    owned.push_back(k);
    ports[port]->mConstraint = k;
  }

  std::unique_ptr<TestCompound> top;
  std::vector<TestAtom*> atoms;
  std::vector<Port*> ports;
  std::vector<Constraint*> owned;
};

// completeAll is off here, so just the set of all three ports is accepted. With no timed port its
// constraint is null, which stands for no restriction.
TEST_F(EvalTest, BaseCompleteNeedsEveryPort) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0], ports[1], ports[2]);
  c->eval(false);
  ASSERT_EQ(listOf(c->mFeasibleInter), std::vector<BitVector>{setOf({0, 1, 2})});
  EXPECT_TRUE(c->legal());
  EXPECT_EQ(c->mFeasibleInter->mConstraint, nullptr);

  // A withdrawn offer rules out the full set. The search alters the mSynced flags as it goes, so
  // the last check makes sure they are put back even when nothing is found.
  ports[1]->mSynced = false;
  c->eval(false);
  EXPECT_EQ(c->mFeasibleInter, nullptr);
  EXPECT_FALSE(c->legal());
  // The offers are as the atoms left them.
  EXPECT_TRUE(ports[0]->mSynced && !ports[1]->mSynced && ports[2]->mSynced);
}

// The full set of no ports is the empty set, so one interaction is feasible, not none.
TEST_F(EvalTest, ConnectorWithoutPorts) {
  TestConnector* c = new TestConnector("c", top.get(), false);
  EXPECT_TRUE(c->maximal());
  c->eval(false);
  EXPECT_EQ(listOf(c->mFeasibleInter), std::vector<BitVector>{BitVector::EMPTY});
}

TEST(EvalLimits, PortsBeyondTheCapacityNeverTakePart) {
  TestCompound top("top", nullptr);
  TestAtom* a = new TestAtom("A", &top);
  TestConnector* c = new TestConnector("c", &top, false);
  // Positions 0 to 127 fit in a set, so the last two ports stay out. Untimed offers do not branch,
  // which keeps this at one candidate.
  for (int i = 0; i < 130; ++i) {
    std::string name = "p" + std::to_string(i);
    Port* p = a->port(name.c_str());
    c->mPorts.add(p);
  }
  c->completeAll = true;
  c->eval(false);
  ASSERT_NE(c->mFeasibleInter, nullptr);
  BitVector first128;
  for (int i = 0; i < 128; ++i) first128.add(i);
  EXPECT_TRUE(c->mFeasibleInter->mSynced == first128);
  EXPECT_TRUE(a->mPorts[129]->mSynced);  // offers are kept
}

TEST_F(EvalTest, SearchOrderAndMaximalProgress) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0], ports[1]);
  c->completeAll = true;
  timed(0, {{0, 10, false}});
  timed(1, {{5, 20, false}});
  std::vector<BitVector> guarded, flags;
  c->onGuard = [&](TestConnector* self) {
    // While the guard runs, the head of the list is the subset being tried.
    guarded.push_back(self->mFeasibleInter->mSynced);
    BitVector f;
    for (int i = 0; i < 2; ++i)
      if (self->mPorts[i]->mSynced) f.add(i);
    flags.push_back(f);
    return true;
  };
  c->eval(false);
  // A timed port is tried in before it is tried out, so larger sets are found before the sets they
  // contain, which can then give up time to them.
  std::vector<BitVector> order = {setOf({0, 1}), setOf({0}), setOf({1}), BitVector::EMPTY};
  EXPECT_EQ(guarded, order);
  EXPECT_EQ(flags, order);  // the offer flags show exactly the subset being looked at
  std::vector<BitVector> list = {BitVector::EMPTY, setOf({1}), setOf({0}), setOf({0, 1})};
  ASSERT_EQ(listOf(c->mFeasibleInter), list);
  // {0,1} has [0,10] with [5,20], so [5,10]; {0} keeps [0,4] of its [0,10]; {1} keeps [11,20]; the
  // empty set keeps what lies outside [0,20].
  Interaction* i = c->mFeasibleInter;
  // Each smaller set gives way to the larger ones found before it.
  EXPECT_EQ(spansOf(i->mConstraint), (Spans{{kMin, -1, 0}, {21, kMax, 0}}));
  EXPECT_EQ(spansOf(i->mNext->mConstraint), (Spans{{11, 20, 0}}));
  EXPECT_EQ(spansOf(i->mNext->mNext->mConstraint), (Spans{{0, 4, 0}}));
  EXPECT_EQ(spansOf(i->mNext->mNext->mNext->mConstraint), (Spans{{5, 10, 0}}));
  EXPECT_TRUE(ports[0]->mSynced && ports[1]->mSynced);
  EXPECT_EQ(c->upHead, c->mFeasibleInter);
}

TEST_F(EvalTest, DisjointTimedPortsNeverSynchronise) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0], ports[1]);
  c->completeAll = true;
  timed(0, {{0, 4, false}});
  timed(1, {{10, 20, false}});
  c->eval(false);
  // [0,4] and [10,20] share no date, so {0,1} is dropped, and dates 5 to 9 are left to the empty
  // set.
  std::vector<BitVector> list = {BitVector::EMPTY, setOf({1}), setOf({0})};
  ASSERT_EQ(listOf(c->mFeasibleInter), list);
  EXPECT_EQ(spansOf(c->mFeasibleInter->mConstraint),
            (Spans{{kMin, -1, 0}, {5, 9, 0}, {21, kMax, 0}}));
}

TEST_F(EvalTest, WhollyCoveredSubsetIsDropped) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0], ports[1]);
  c->completeAll = true;
  timed(0, {{0, 10, false}});
  timed(1, {{0, 20, false}});
  c->eval(false);
  // {0,1} can happen at [0,10], which is all the time {0} has, so nothing remains of {0} and it is
  // dropped.
  std::vector<BitVector> list = {BitVector::EMPTY, setOf({1}), setOf({0, 1})};
  ASSERT_EQ(listOf(c->mFeasibleInter), list);
  EXPECT_EQ(spansOf(c->mFeasibleInter->mNext->mConstraint), (Spans{{11, 20, 0}}));
}

TEST_F(EvalTest, UntimedOffersAlwaysTakePartAndAbsentOnesNever) {
  TestConnector* c =
      new TestConnector("c", top.get(), false, ports[0], ports[1], ports[2], ports[3]);
  c->completeAll = true;
  timed(1, {{0, 10, false}});
  ports[2]->mSynced = false;
  int calls = 0;
  c->onGuard = [&](TestConnector*) {
    ++calls;
    return true;
  };
  c->eval(false);
  EXPECT_EQ(calls, 2);  // only the timed port branches
  // Ports 0 and 3 are available at any date, so leaving them out would never be maximal. Port 1
  // joins during [0,10] and is out for the rest.
  std::vector<BitVector> list = {setOf({0, 3}), setOf({0, 1, 3})};
  ASSERT_EQ(listOf(c->mFeasibleInter), list);
  EXPECT_EQ(spansOf(c->mFeasibleInter->mConstraint),
            (Spans{{kMin, -1, 0}, {11, kMax, 0}}));
  EXPECT_FALSE(ports[2]->mSynced);
}

TEST_F(EvalTest, GuardAndCompleteFilterSubsets) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0], ports[1]);
  timed(0, {{0, 10, false}});
  timed(1, {{0, 10, false}});
  // complete() false: only the full set is acceptable, and the guard refuses it.
  c->onGuard = [](TestConnector* self) { return !(self->mFeasibleInter->mSynced == setOf({0, 1})); };
  c->eval(false);
  EXPECT_EQ(c->mFeasibleInter, nullptr);
  c->completeAll = true;
  c->eval(false);
  // A refused set takes no time from smaller ones, or {0} and {1}, both [0,10], would vanish.
  // Neither of these contains the other, so neither gives way.
  std::vector<BitVector> list = {BitVector::EMPTY, setOf({1}), setOf({0})};
  EXPECT_EQ(listOf(c->mFeasibleInter), list);
}

TEST_F(EvalTest, StaleConstraintsAreRebuiltEveryEvaluation) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0], ports[1]);
  timed(0, {{0, 10, false}});
  c->eval(false);
  // The same object serves this port set in later evaluations, so values from an earlier run must
  // be overwritten.
  Interaction* full = c->mFeasibleInter;
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(spansOf(full->mConstraint), (Spans{{0, 10, 0}}));
  full->mDominated = true;
  timed(0, {{3, 4, false}});
  c->eval(false);
  EXPECT_EQ(c->mFeasibleInter, full);
  EXPECT_FALSE(full->mDominated);
  EXPECT_EQ(spansOf(full->mConstraint), (Spans{{3, 4, 0}}));
  ports[0]->mConstraint = nullptr;
  c->eval(false);
  EXPECT_EQ(full->mConstraint, nullptr);
}

TEST_F(EvalTest, SingleInteractionIgnoresOffers) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0], ports[1], ports[2]);
  // Without broadcast the full port set is the only candidate, and it counts port 2 although its
  // offer is withdrawn.
  c->broadcast = false;
  timed(0, {{0, 10, false}});
  timed(1, {{5, 20, false}});
  ports[2]->mSynced = false;
  bool flagsAsOffered = false;
  c->onGuard = [&](TestConnector* self) {
    flagsAsOffered = self->mPorts[0]->mSynced && !self->mPorts[2]->mSynced;
    return true;
  };
  c->eval(false);
  ASSERT_EQ(listOf(c->mFeasibleInter), std::vector<BitVector>{setOf({0, 1, 2})});
  EXPECT_TRUE(flagsAsOffered);
  EXPECT_EQ(spansOf(c->mFeasibleInter->mConstraint), (Spans{{5, 10, 0}}));
  EXPECT_TRUE(c->legal());

  c->onGuard = [](TestConnector*) { return false; };
  c->eval(false);
  EXPECT_EQ(c->mFeasibleInter, nullptr);
  EXPECT_FALSE(c->legal());

  c->onGuard = nullptr;
  timed(1, {{11, 20, false}});
  c->eval(false);
  EXPECT_EQ(c->mFeasibleInter, nullptr);  // no common instant
}

TEST_F(EvalTest, ExportedPortOffer) {
  TestConnector* low = new TestConnector("low", top.get(), true, ports[0], ports[1]);
  low->completeAll = true;
  Port* x = low->exportPort("x");
  // One untimed interaction: offered without constraint.
  low->eval(false);
  EXPECT_TRUE(x->mSynced);
  EXPECT_EQ(x->mConstraint, nullptr);

  // Timed interactions: the union of their constraints.
  timed(0, {{0, 4, false}});
  timed(1, {{10, 14, false}});
  // All ports together would need [0,4] and [10,14] to meet, so nothing is feasible and the
  // exported port is not offered.
  low->completeAll = false;
  low->onGuard = [](TestConnector* self) { return self->mFeasibleInter->mSynced.in(0) != 0; };
  low->eval(false);
  ASSERT_EQ(low->mFeasibleInter, nullptr);
  EXPECT_FALSE(x->mSynced);
  // Subsets count now, but the guard insists on port 0, so {0} alone remains and the offer is its
  // [0,4].
  low->completeAll = true;
  low->eval(false);
  ASSERT_EQ(listOf(low->mFeasibleInter), std::vector<BitVector>{setOf({0})});
  EXPECT_TRUE(x->mSynced);
  EXPECT_EQ(spansOf(x->mConstraint), (Spans{{0, 4, 0}}));

  // Every interaction dominated: not offered.
  low->mFeasibleInter->mDominated = true;
  // Called directly because eval() would clear the mark just set.
  low->computexPort();
  EXPECT_FALSE(x->mSynced);
}

TEST_F(EvalTest, LowerConnectorsAreEvaluatedFirst) {
  TestConnector* low = new TestConnector("low", top.get(), true, ports[0]);
  Port* x = low->exportPort("x");
  TestConnector* up = new TestConnector("up", top.get(), false, x, ports[1]);
  bool lowerReady = false;
  up->onGuard = [&](TestConnector*) {
    lowerReady = low->mEval && x->mSynced;
    return true;
  };
  // Evaluating up must first bring low up to date, or the guard would see an old offer on x.
  up->eval(false);
  EXPECT_TRUE(lowerReady);
  EXPECT_TRUE(up->legal());
  EXPECT_EQ(low->evaluations, 1);

  ports[0]->mSynced = false;
  low->resetLink();  // also invalidates up
  EXPECT_FALSE(up->mEval);
  // true keeps valid results, so resetLink() is what gets the withdrawn offer noticed. The loss
  // travels up: no set in low, no offer on x, no full set in up.
  up->eval(true);
  EXPECT_FALSE(x->mSynced);
  EXPECT_FALSE(up->legal());
}

TEST_F(EvalTest, ValidEvaluationIsKept) {
  TestConnector* c = new TestConnector("c", top.get(), false, ports[0]);
  int guards = 0;
  c->onGuard = [&](TestConnector*) {
    ++guards;
    return true;
  };
  c->eval(true);
  EXPECT_EQ(c->evaluations, 1);
  EXPECT_EQ(c->ups, 1);
  // Changing an offer does not invalidate a result by itself, so eval(true) still answers legal.
  // Whoever changes offers has to call resetLink() or use eval(false).
  ports[0]->mSynced = false;
  c->eval(true);
  EXPECT_EQ(c->evaluations, 1);
  EXPECT_EQ(c->ups, 1);
  EXPECT_EQ(guards, 1);
  EXPECT_TRUE(c->legal());
  c->eval(false);  // always recomputes
  EXPECT_EQ(c->evaluations, 2);
  EXPECT_FALSE(c->legal());
  EXPECT_EQ(c->ups, 1);  // nothing feasible: no up()
}

TEST_F(EvalTest, EvaluateListsOnlyLegalNonSubconnectors) {
  TestConnector* a = new TestConnector("a", top.get(), false, ports[0]);
  TestConnector* s = new TestConnector("s", top.get(), true, ports[1]);
  TestConnector* n = new TestConnector("n", top.get(), false, ports[2]);
  ports[2]->mSynced = false;
  // A legal connector is put in front of the list passed in and returned as the new head;
  // otherwise the list comes back unchanged.
  Connector* list = a->evaluate(nullptr, false, false);
  EXPECT_EQ(list, a);
  EXPECT_EQ(a->mNext, nullptr);
  // A leftover link: s is legal but a subconnector, so it stays out of the list and its mNext must
  // be cleared.
  s->mNext = a;
  EXPECT_EQ(s->evaluate(list, true, false), a);
  EXPECT_EQ(s->mNext, nullptr);
  EXPECT_TRUE(s->legal());
  EXPECT_EQ(n->evaluate(list, false, false), a);
  EXPECT_EQ(n->mNext, nullptr);
}

// A connector that writes its name into a shared log whenever its up() runs.
class Logged : public TestConnector {
 public:
  template <class... P>
  Logged(std::vector<std::string>& log, const char* name, Compound* holder, bool subconn,
         P*... ports)
      : TestConnector(name, holder, subconn, ports...), mLog(log) {}
  void up() override {
    TestConnector::up();
    mLog.push_back(name());
  }

 private:
  std::vector<std::string>& mLog;
};

// Exploration once ran up() again only at the executed connector: a connector below kept what
// an earlier execution from the same state had handed down into it, and the connector above
// read that. Every connector below with a feasible interaction now runs up() again first,
// lowest first, as an evaluation runs them.
TEST_F(EvalTest, ExecutingAsExploredRunsUpAgainBelowLowestFirst) {
  std::vector<std::string> ups;
  // bottom, middle and upper form a chain through x0 and x1, with idle attached to upper through
  // x2.
  Logged* bottom = new Logged(ups, "bottom", top.get(), true, ports[0]);
  Port* x0 = bottom->exportPort("x0");
  Logged* middle = new Logged(ups, "middle", top.get(), true, x0, ports[1]);
  Port* x1 = middle->exportPort("x1");
  Logged* idle = new Logged(ups, "idle", top.get(), true, ports[3]);
  Port* x2 = idle->exportPort("x2");
  // This leaves idle without a feasible interaction and x2 without an offer; upper then needs
  // completeAll to be feasible without it.
  ports[3]->mSynced = false;
  Logged* upper = new Logged(ups, "upper", top.get(), false, x1, ports[2], x2);
  upper->completeAll = true;
  Connector* legal = top->activate(false);
  ASSERT_EQ(legal, upper);
  ASSERT_NE(upper->mFeasibleInter, nullptr);
  EXPECT_EQ(ups, (std::vector<std::string>{"bottom", "middle", "upper"}));
  ups.clear();
  upper->executeExplored();
  // idle has nothing feasible: no up(), as in an evaluation.
  EXPECT_EQ(ups, (std::vector<std::string>{"bottom", "middle", "upper"}));
  // Atoms 0 and 1 are reached through the connectors below and atom 2 directly, each once; atom 3
  // belongs to idle and must not execute.
  for (int i : {0, 1, 2}) EXPECT_EQ(static_cast<TestAtom*>(atoms[i])->executed.size(), 1u);
  EXPECT_TRUE(static_cast<TestAtom*>(atoms[3])->executed.empty());
}

}  // namespace

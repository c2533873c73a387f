// Connectors and interactions: labels, the interaction table, subsets, execution and
// invalidation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model-fixtures.hpp"

using namespace fixture;

namespace {

// Compound top with atoms A (p), B (q), D (r) and connector c over p, q, r.
struct ConnectorTest : ::testing::Test {
  // The order in which ports are passed to the connector fixes their bit index: p is 0, q is 1, r
  // is 2. The sets built with setOf() below rely on it.
  ConnectorTest()
      : top(new TestCompound("top", nullptr)),
        A(new TestAtom("A", top.get())),
        B(new TestAtom("B", top.get())),
        D(new TestAtom("D", top.get())),
        p(A->port("p")),
        q(B->port("q")),
        r(D->port("r")),
        c(new TestConnector("c", top.get(), false, p, q, r)) {}

  // Members are initialised in the order they are declared here, not in the order of the
  // initialiser list. The atoms need top, the ports need their atoms and c needs the ports, so
  // moving a field would read pointers that are not set yet.
  std::unique_ptr<TestCompound> top;
  TestAtom* A;
  TestAtom* B;
  TestAtom* D;
  Port* p;
  Port* q;
  Port* r;
  TestConnector* c;
};

TEST_F(ConnectorTest, FreshConnector) {
  EXPECT_STREQ(c->label(), "top/c/");
  EXPECT_FALSE(c->legal());
  // A new connector starts with its empty interaction. Comparing pointers works because Create()
  // returns one shared object per connector and set.
  EXPECT_EQ(c->feasibleInter(), Interaction::Create(c, BitVector::EMPTY));
  EXPECT_EQ(c->getPriority(), Connector::noPrio());
  EXPECT_EQ(c->ports().count(), 3);
  EXPECT_TRUE(p->isConnected());
  // Each atom lists the connector once per port it holds.
  EXPECT_EQ(A->links().count(), 1);
  EXPECT_EQ(A->links()[0], c);
}

// A bar goes in front of each selected port whose index is not 0, whether or not another port was
// written before it. So {1,2} starts with a bar, and {2} has one bar, not two. The interaction's
// label() has to give the same text as rt_label().
TEST_F(ConnectorTest, LabelsFollowTheIndexBarRule) {
  struct Case {
    std::vector<int> set;
    const char* label;
  } cases[] = {
      {{0, 2}, "top/c/A:p|D:r"},
      {{1, 2}, "top/c/|B:q|D:r"},
      {{0, 1, 2}, "top/c/A:p|B:q|D:r"},
      {{2}, "top/c/|D:r"},
      {{}, "top/c/"},
  };
  for (const Case& k : cases) {
    EXPECT_STREQ(c->rt_label(setOf(k.set)), k.label);
    EXPECT_STREQ(Interaction::Create(c, setOf(k.set))->label(), k.label);
  }
  // Labels share one buffer.
  char* first = c->rt_label(setOf({0}));
  char* second = c->rt_label(setOf({1}));
  // The second call overwrites the text of the first, so a caller that needs two labels at once
  // must copy one of them.
  EXPECT_EQ(first, second);
}

// print() follows the same bar rule as the labels, but leaves out the connector prefix and the
// atom names.
TEST_F(ConnectorTest, PrintWritesPortNames) {
  struct Case {
    std::vector<int> set;
    const char* text;
  } cases[] = {{{0, 2}, "p|r"}, {{1, 2}, "|q|r"}, {{}, ""}};
  for (const Case& k : cases) {
    testing::internal::CaptureStdout();
    Interaction::Create(c, setOf(k.set))->print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.text);
  }
}

TEST(ConnectorLabels, LongNamesAreKeptWhole) {
  // The connector label reaches 1500 + 3 + 1500 + 1 + 1500 = 4504 characters, so the label buffer
  // has to fit the names and cannot assume short ones.
  std::string big(1500, 'x');
  TestCompound top(big.c_str(), nullptr);
  TestAtom* a = new TestAtom(big.c_str(), &top);
  Port* p = a->port(big.c_str());
  TestConnector* c = new TestConnector("c", &top, false, p);
  std::string expected = big + "/c/" + big + ":" + big;
  EXPECT_EQ(std::string(c->rt_label(setOf({0}))), expected);
  EXPECT_EQ(std::string(p->label()), big + ":" + big);
}

TEST(ConnectorLabels, ExportedPortNamesTheLowerConnector) {
  TestCompound top("top", nullptr);
  TestCompound* sub = new TestCompound("sub", &top);
  TestAtom* a = new TestAtom("A", sub);
  TestAtom* b = new TestAtom("B", &top);
  TestConnector* low = new TestConnector("low", sub, true, a->port("p"));
  Port* x = low->exportPort("x");
  TestConnector* up = new TestConnector("up", &top, false, x, b->port("q"));
  // An exported port is labelled with the lower connector and its compound, not with its own name
  // x.
  EXPECT_STREQ(x->label(), "sub:low");
  EXPECT_STREQ(up->rt_label(setOf({0, 1})), "top/up/sub:low|B:q");
  // A connector of an enclosing compound does not make the lower one a same-holder one.
  EXPECT_FALSE(low->isSubconnSameHolder());
  EXPECT_EQ(low->links().count(), 1);
  EXPECT_EQ(low->links()[0], up);
  // side lives in sub, like low, and that is what turns isSubconnSameHolder() true. It is appended
  // after up, so links are kept in creation order.
  TestConnector* side = new TestConnector("side", sub, false, x);
  EXPECT_TRUE(low->isSubconnSameHolder());
  EXPECT_EQ(low->links()[1], side);
}

// Interactions may be compared by pointer because the same connector and set yield the same
// object, whether the set is given as bits or as a count followed by ports. A port the connector
// does not have is skipped, so {p, foreign} is the interaction {0}.
TEST_F(ConnectorTest, CreateIsCanonical) {
  Interaction* i = Interaction::Create(c, setOf({0, 2}));
  EXPECT_EQ(Interaction::Create(c, setOf({0, 2})), i);
  EXPECT_EQ(Interaction::Create(c, 2, p, r), i);
  TestAtom* other = new TestAtom("E", top.get());
  Port* foreign = other->port("x");
  EXPECT_EQ(Interaction::Create(c, 2, p, foreign), Interaction::Create(c, setOf({0})));
  EXPECT_EQ(Interaction::Create(c, 0), Interaction::Create(c, BitVector::EMPTY));
}

TEST_F(ConnectorTest, IsSubset) {
  // This connector shares the name c and the first two ports, so the case that uses it fails on
  // connector identity and nothing else.
  TestConnector* other = new TestConnector("c", top.get(), false, p, q);
  struct Case {
    std::vector<int> a;
    std::vector<int> b;
    bool sameConnector;
    bool result;
    int eq;  // -1: left unchanged
  } cases[] = {
      {{0, 1}, {0, 1}, true, true, 1},   {{0}, {0, 1}, true, true, 0},
      {{0, 2}, {0, 1}, true, false, -1}, {{}, {2}, true, true, 0},
      {{0}, {0, 1}, false, false, -1},
  };
  for (const Case& k : cases) {
    Interaction* a = Interaction::Create(c, setOf(k.a));
    Interaction* b = Interaction::Create(k.sameConnector ? c : other, setOf(k.b));
    // Both start values are tried to tell an eq that was written from one that was left alone. It
    // is written only when the answer is true: 1 for equal sets, 0 for a proper subset.
    for (bool start : {false, true}) {
      bool eq = start;
      EXPECT_EQ(a->isSubset(b, eq), k.result);
      EXPECT_EQ(eq, k.eq < 0 ? start : k.eq == 1);
    }
  }
}

TEST(InteractionTable, StoreKeepsOneCanonicalCopy) {
  Connector c("abc", nullptr, false);
  Interaction probe(&c, BitVector::SINGLE);
  // The name hash multiplies by 5 and adds each byte: a gives 97, b gives 583, c gives 3014.
  // Adding 1 for the set makes 3015, and 3015 modulo 511 is 460.
  EXPECT_EQ(probe.hash(511), 460u);  // name hash 3014, plus 1 for {0}
  // Counted after the connector exists, because its constructor already puts an empty interaction
  // into the table.
  int before = Interaction::TABLE.count();
  // store() keeps a copy, so a probe on the stack can be looked up without the table holding a
  // pointer to it. Storing an equal probe later returns the first copy and leaves the count alone.
  Interaction* stored = Interaction::TABLE.store(&probe);
  EXPECT_NE(stored, &probe);
  EXPECT_EQ(Interaction::TABLE.count(), before + 1);
  EXPECT_TRUE(stored->equal(&probe));
  Interaction again(&c, BitVector::SINGLE);
  EXPECT_EQ(Interaction::TABLE.store(&again), stored);
  EXPECT_EQ(Interaction::TABLE.count(), before + 1);
  EXPECT_EQ(Interaction::Create(&c, BitVector::SINGLE), stored);
  // Stored behind the connector's back: it would outlive the connector.
  EXPECT_TRUE(Interaction::TABLE.remove(stored));
  EXPECT_EQ(Interaction::TABLE.count(), before);
}

TEST(InteractionTable, ConnectorsWithTheSameNameStayApart) {
  Connector a("twin", nullptr, false), b("twin", nullptr, false);
  Interaction* ia = Interaction::Create(&a, setOf({1, 3}));
  Interaction* ib = Interaction::Create(&b, setOf({1, 3}));
  EXPECT_NE(ia, ib);
  // The hash depends on the name and the set, so both interactions land in the same slot. Only the
  // comparison of the connectors themselves keeps them apart.
  EXPECT_EQ(ia->hash(511), ib->hash(511));
  EXPECT_FALSE(ia->equal(ib));
}

TEST(InteractionTable, NameHashUsesSignedBytes) {
  // "\xff" counts as -1: 5 * 0 + (-1) wraps to 2^32 - 1, which is 31 modulo 511.
  Connector c("\xff", nullptr, false);
  // 2^9 is 1 modulo 511, so 2^32 is 2^5 = 32 and one less is 31. The empty set adds nothing.
  // Reading the byte as 255 would give another slot.
  EXPECT_EQ(Interaction(&c, BitVector::EMPTY).hash(511), 31u);
}

TEST(InteractionTable, DestroyedConnectorTakesItsInteractionsAlong) {
  int before = Interaction::TABLE.count();
  {
    Connector c("gone", nullptr, false);  // its empty interaction
    Interaction::Create(&c, setOf({0}));
    Interaction::Create(&c, setOf({0}));
    Interaction::Create(&c, setOf({1}));
    // Three entries: the empty set, {0} and {1}. The repeated {0} finds the existing one. When the
    // scope ends, the connector removes them, so the table is left with no entry pointing to a
    // dead connector.
    EXPECT_EQ(Interaction::TABLE.count(), before + 3);
  }
  EXPECT_EQ(Interaction::TABLE.count(), before);
}

TEST(InteractionCopy, CopiesConstraintButNotMarksOrInhibitors) {
  Connector c("c", nullptr, false);
  Interaction source(&c, setOf({0, 1}));
  source.mConstraint = makeConstraint({{0, 10, false}}, EAGER);
  source.mMark = 5;
  source.mDominated = true;
  Interaction* next = Interaction::Create(&c, BitVector::EMPTY);
  source.mNext = next;
  Priority prio(nullptr, &source, nullptr, QUN::Time(0));
  source.mInhibitors.add(&prio);
  // copy() hands a new object to the caller, here held by the unique_ptr. The constraint is
  // duplicated, so changing one leaves the other as it is, while connector and next are shared
  // pointers to the same objects. Mark, domination and inhibitors start afresh.
  std::unique_ptr<Interaction> copy(source.copy());
  EXPECT_EQ(copy->mConnector, &c);
  EXPECT_TRUE(copy->mSynced == source.mSynced);
  EXPECT_EQ(copy->mNext, next);
  ASSERT_NE(copy->mConstraint, nullptr);
  EXPECT_NE(copy->mConstraint, source.mConstraint);
  EXPECT_EQ(spansOf(copy->mConstraint), spansOf(source.mConstraint));
  EXPECT_EQ(copy->mMark, 0u);
  EXPECT_FALSE(copy->mDominated);
  EXPECT_EQ(copy->mInhibitors.count(), 0);
}

TEST_F(ConnectorTest, ExecuteTakesTheFirstInteractionAdmittingTheTime) {
  // A null list means there is nothing to run, and execute() must simply return.
  c->mFeasibleInter = nullptr;
  c->execute(QUN::Time(0));
  EXPECT_TRUE(A->executed.empty() && B->executed.empty() && D->executed.empty());

  Interaction* timed = Interaction::Create(c, setOf({0}));
  Interaction* untimed = Interaction::Create(c, setOf({1, 2}));
  timed->mConstraint = makeConstraint({{10, 20, false}});
  untimed->mConstraint = nullptr;
  timed->mNext = untimed;
  untimed->mNext = nullptr;
  c->mFeasibleInter = timed;
  // The list is walked from timed to untimed. The default time is outside [10,20], so the first
  // entry is passed over and {1,2} runs, since an interaction without a constraint admits any
  // time.
  c->execute();
  EXPECT_TRUE(A->executed.empty());
  EXPECT_EQ(B->executed, std::vector<std::string>{"q"});
  EXPECT_EQ(D->executed, std::vector<std::string>{"r"});
  // 15 lies in [10,20], so the head of the same list is taken this time and p runs. The order
  // matters: with untimed in front, it would win again.
  c->execute(QUN::Time(15));
  EXPECT_EQ(A->executed, std::vector<std::string>{"p"});
}

TEST_F(ConnectorTest, ExecutionClearsTheExportedOffer) {
  Port* x = c->exportPort("x");
  x->mSynced = true;
  // Running an interaction of the connector uses up the offer it made through x, even when the
  // interaction is executed directly.
  Interaction::Create(c, setOf({0}))->execute(QUN::Time(0));
  EXPECT_FALSE(x->mSynced);
  EXPECT_EQ(A->executed.size(), 1u);
}

TEST_F(ConnectorTest, ActuateCallsDnButExecutesNothing) {
  struct Dn : TestConnector {
    using TestConnector::TestConnector;
    void dn() override { seen = mFeasibleInter; }
    // The start value 1 is a marker that is never dereferenced. It tells a dn() that was not
    // called from one that saw a null list.
    Interaction* seen = reinterpret_cast<Interaction*>(1);
  };
  Dn* d = new Dn("d", top.get(), false, p, q);
  Interaction* head = Interaction::Create(d, setOf({0, 1}));
  d->mFeasibleInter = head;
  head->mNext = nullptr;
  d->actuate(QUN::Time(0));
  EXPECT_EQ(d->seen, head);  // not replaced for the call
  EXPECT_TRUE(A->executed.empty());
}

// guard(set) puts the interaction for that set into mFeasibleInter, runs the guard on it and puts
// the old pointer back. If the guard swaps the interaction for another, the result is false even
// though the callback returned true, and the old pointer still comes back.
TEST_F(ConnectorTest, GuardWrapperInstallsAndRestores) {
  Interaction* before = c->mFeasibleInter;
  std::vector<BitVector> seen;
  Interaction* replacement = Interaction::Create(c, setOf({2}));
  bool replace = false;
  c->onGuard = [&](TestConnector* self) {
    seen.push_back(self->mFeasibleInter->mSynced);
    if (replace) self->mFeasibleInter = replacement;
    return true;
  };
  EXPECT_TRUE(c->guard(setOf({0, 1})));
  EXPECT_EQ(c->mFeasibleInter, before);
  replace = true;
  EXPECT_FALSE(c->guard(setOf({1})));
  EXPECT_EQ(c->mFeasibleInter, before);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0] == setOf({0, 1}));
  EXPECT_TRUE(seen[1] == setOf({1}));
  c->onGuard = [](TestConnector*) { return false; };
  EXPECT_FALSE(c->guard(setOf({0})));
}

// Low connector L dominated by H through an applied priority; U is built over L's exported port.
struct InvalidationTest : ConnectorTest {
  InvalidationTest()
      : L(new TestConnector("L", top.get(), false, p)),
        H(new TestConnector("H", top.get(), false, q)),
        x(L->exportPort("x")),
        U(new TestConnector("U", top.get(), false, x)),
        prio(new TestPriority(top.get(), Interaction::Create(L, setOf({0})),
                              Interaction::Create(H, setOf({0})))) {
    // The priority has to be set up before the tests call resetLink(), which must find it from the
    // dominating as well as from the dominated side.
    prio->setup();
    // The connectors start out as evaluated, because resetLink() does nothing on one that is
    // already invalid.
    for (Connector* k : {static_cast<Connector*>(L), static_cast<Connector*>(H),
                         static_cast<Connector*>(U)})
      k->mEval = true;
  }
  // This order matters for initialisation too: x is exported from L, U is built over x, and the
  // priority refers to interactions of L and H.
  TestConnector* L;
  TestConnector* H;
  Port* x;
  TestConnector* U;
  TestPriority* prio;
};

// An invalid connector ends the walk at once, so neither the priority nor L is touched. This early
// return is also what makes the walk stop on a cycle.
TEST_F(InvalidationTest, AlreadyInvalidConnectorIsLeftAlone) {
  H->mEval = false;
  prio->mEvaluated = prio->mApplied = true;
  H->resetLink();
  EXPECT_TRUE(prio->mEvaluated);
  EXPECT_TRUE(prio->mApplied);
  EXPECT_TRUE(L->mEval);
}

// The invalidation runs from H to the priority, from there to L because the priority had been
// applied, and from L through x to U.
TEST_F(InvalidationTest, AppliedDominatorInvalidatesTheDominated) {
  prio->mEvaluated = prio->mApplied = true;
  H->resetLink();
  EXPECT_FALSE(H->mEval);
  EXPECT_FALSE(prio->mEvaluated);
  EXPECT_FALSE(prio->mApplied);
  EXPECT_FALSE(L->mEval);  // its constraints were cut by the domination
  EXPECT_FALSE(U->mEval);  // above L through its exported port
}

// A priority that was evaluated but not applied has cut nothing from L, so L and U can keep their
// results.
TEST_F(InvalidationTest, UnappliedDominatorOnlyResetsThePriority) {
  prio->mEvaluated = true;
  H->resetLink();
  EXPECT_FALSE(prio->mEvaluated);
  EXPECT_TRUE(L->mEval);
  EXPECT_TRUE(U->mEval);
}

// Starting from the dominated side, the priority is reset and U follows L, but H stays valid: its
// result does not depend on the connector it dominates.
TEST_F(InvalidationTest, DominatedConnectorResetsItsPrioritiesAndDependents) {
  prio->mEvaluated = prio->mApplied = true;
  L->resetLink();
  EXPECT_FALSE(prio->mEvaluated);
  EXPECT_FALSE(prio->mApplied);
  EXPECT_TRUE(H->mEval);
  EXPECT_FALSE(U->mEval);
}

TEST_F(InvalidationTest, ExecutedAtomInvalidatesItsConnectorsOnly) {
  c->mEval = true;
  p->mSynced = true;
  // Running p invalidates what is linked to A, and U falls with L. H is over q in atom B and has
  // no path from here.
  p->execute();  // atom A: linked to c and L
  EXPECT_FALSE(c->mEval || L->mEval || U->mEval);
  EXPECT_TRUE(H->mEval);
}

TEST_F(InvalidationTest, CyclesEnd) {
  // U over L's exported port, L made to depend on U as well.
  U->mLinks.add(L);
  L->resetLink();
  EXPECT_FALSE(L->mEval);
  EXPECT_FALSE(U->mEval);
}

}  // namespace

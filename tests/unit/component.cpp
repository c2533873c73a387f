// Atoms, compounds and ports: offers, utilities, initialisation, ownership, port execution,
// timing and links.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model-fixtures.hpp"

using namespace fixture;

namespace {

using Spans = std::vector<std::vector<long long>>;

// Atom A sits in compound top with four ports that begin without an offer. The raw pointers a and
// ports are views into the tree under top, so they are valid only until top is reset.
struct AtomTest : ::testing::Test {
  AtomTest() : top(new TestCompound("top", nullptr)), a(new TestAtom("A", top.get())) {
    for (const char* n : {"p0", "p1", "p2", "p3"}) ports.push_back(a->port(n, false));
  }
  // The tree goes first because its ports may still point at constraints from owned. The fixture,
  // not the ports, frees those constraints.
  ~AtomTest() override {
    top.reset();
    for (Constraint* k : owned) delete k;
  }
  // The vector stores pointers, so a returned constraint stays where it is when later calls make
  // owned grow.
  Constraint* constraint(std::vector<Span> spans) {
    owned.push_back(makeConstraint(spans));
    return owned.back();
  }
  // Reads the offer flags in the order p0 to p3, which is how the expected vectors below are laid
  // out.
  std::vector<bool> offers() const {
    std::vector<bool> out;
    for (Port* p : ports) out.push_back(p->mSynced);
    return out;
  }

  std::unique_ptr<TestCompound> top;
  TestAtom* a;
  std::vector<Port*> ports;
  std::vector<Constraint*> owned;
};

TEST_F(AtomTest, SyncWithoutPairs) {
  // The first argument counts the port and flag pairs that follow. With zero pairs there is
  // nothing to offer and no internal port to return.
  EXPECT_EQ(a->sync(0), nullptr);
  EXPECT_EQ(offers(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(AtomTest, SyncStopsAtTheFirstEnabledInternalPort) {
  ports[2]->setInternal();
  ports[1]->mConstraint = constraint({{0, 1, false}});
  ports[3]->mSynced = false;
  // p0 and p1 are offered, then p2 is enabled and internal, so the call returns it at once. p2
  // itself gets no offer, and p3 behind it keeps the false set above.
  Port* got = a->sync(4, ports[0], 1, ports[1], 5, ports[2], 1, ports[3], 1);
  EXPECT_EQ(got, ports[2]);
  EXPECT_EQ(offers(), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(ports[1]->mConstraint, nullptr);  // an untimed offer drops the constraint
}

TEST_F(AtomTest, SyncSkipsDisabledPairsWithoutTouchingThem) {
  ports[1]->mSynced = true;  // a stale offer: the model has to clear it
  ports[2]->setInternal();
  // A flag of 0 makes sync() pass over the pair: p1 keeps its old offer, and the internal p2 is
  // neither offered nor returned.
  EXPECT_EQ(a->sync(3, ports[0], 1, ports[1], 0, ports[2], 0), nullptr);
  EXPECT_EQ(offers(), (std::vector<bool>{true, true, false, false}));
}

TEST_F(AtomTest, RtSyncOffers) {
  Constraint* k = constraint({{0, 4, false}, {5, 9, true}});
  Constraint* internalK = constraint({{1, 2, false}});
  ports[1]->mDominated = true;
  ports[1]->setInternal();
  ports[2]->setInternal();
  // The timed form takes triples of port, flag and constraint. An enabled internal port with a
  // constraint is offered like any other, because it may have to wait for its date; p3 is disabled
  // and stays as it was.
  Port* got = a->rt_sync(4, ports[0], 1, k, ports[1], 1, static_cast<Constraint*>(nullptr),
                         ports[2], 1, internalK, ports[3], 0, k);
  EXPECT_EQ(got, nullptr);  // the dominated internal port is ignored, the timed one offered
  EXPECT_EQ(offers(), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(ports[0]->mConstraint, k);
  EXPECT_EQ(ports[2]->mConstraint, internalK);
  EXPECT_EQ(spansOf(k), (Spans{{0, 4, 0}}));  // dominated parts dropped

  ports[3]->setInternal();
  // An enabled internal port without a constraint can run at once, so it is returned before p0 is
  // looked at. Had p0 been reached, its null constraint would have replaced k.
  got = a->rt_sync(2, ports[3], 1, static_cast<Constraint*>(nullptr), ports[0], 1,
                   static_cast<Constraint*>(nullptr));
  EXPECT_EQ(got, ports[3]);
  EXPECT_EQ(ports[0]->mConstraint, k);  // not reached
}

// The array ends at the first null after its head, and the head receives the intersection of the
// rest. Its own old value does not take part: [100,200] becomes [0,10] cut with [5,20], which is
// [5,10]. With no operands the head is left alone, and a null head or a null array does nothing.
TEST_F(AtomTest, ComputePortConstraint) {
  Constraint* k0 = constraint({{100, 200, false}});
  Constraint* k1 = constraint({{0, 10, false}});
  Constraint* k2 = constraint({{5, 20, false}});
  Constraint* single[] = {k0, nullptr};
  Atom::computePortConstraint(single);
  EXPECT_EQ(spansOf(k0), (Spans{{100, 200, 0}}));
  Constraint* three[] = {k0, k1, k2, nullptr};
  Atom::computePortConstraint(three);
  EXPECT_EQ(spansOf(k0), (Spans{{5, 10, 0}}));
  Constraint* none[] = {nullptr, k1, nullptr};
  Atom::computePortConstraint(none);
  Atom::computePortConstraint(nullptr);
  EXPECT_EQ(spansOf(k1), (Spans{{0, 10, 0}}));
}

// Arguments come as low port, its constraint, high port, its constraint. A timed high port gives a
// warning and no domination, though both constraints are still installed on their ports.
TEST_F(AtomTest, ApplyPriorityBetweenPorts) {
  Constraint* k = constraint({{0, 10, false}});
  Port* l = ports[0];
  Port* h = ports[1];

  testing::internal::CaptureStderr();
  Atom::applyPriority(l, nullptr, h, k);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: skip priority for ports with time constraints (not supported yet!) p0<p1\n");
  EXPECT_EQ(l->mConstraint, nullptr);
  EXPECT_EQ(h->mConstraint, k);
  EXPECT_FALSE(l->mDominated);

  testing::internal::CaptureStderr();
  // An untimed high port dominates the low one as a whole. That is recorded in the port's flag, so
  // the intervals of k are not cut or marked.
  Atom::applyPriority(l, k, h, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(l->mDominated);
  EXPECT_EQ(spansOf(k), (Spans{{0, 10, 0}}));
}

TEST(CtrlStateTest, NameIsCopied) {
  std::string name = "IDLE";
  CtrlState s(name.c_str());
  // Changing the caller's buffer after construction would show through name() if the state had
  // kept the pointer. A null name is accepted and stays null.
  name[0] = 'X';
  EXPECT_STREQ(s.name(), "IDLE");
  CtrlState none(nullptr);
  EXPECT_EQ(none.name(), nullptr);
}

TEST(ComponentTree, KindsAndNames) {
  TestCompound top("top", nullptr);
  TestAtom* a = new TestAtom("A", &top);
  EXPECT_TRUE(a->isAtom());
  EXPECT_FALSE(a->isCompound());
  EXPECT_TRUE(top.isCompound());
  EXPECT_FALSE(top.isAtom());
  EXPECT_EQ(a->holder(), &top);
  EXPECT_EQ(top.holder(), nullptr);
  // Nothing has called initialize() yet, so the atom knows its holder but has no clock and no
  // scheduler.
  EXPECT_EQ(a->clock(), nullptr);
  EXPECT_EQ(a->QUN_STATE, nullptr);
  EXPECT_EQ(a->mScheduler, nullptr);
  EXPECT_STREQ(a->name(), "A");
}

TEST(ComponentTree, InitialisationHandsTheClockDown) {
  SimuClock platform("simu");
  LogicalClock clock("logical", platform);
  TestCompound top("top", nullptr);
  TestCompound* s = new TestCompound("S", &top);
  // A compound without children, nested one level down, checks that the descent copes with an
  // empty branch and still sets the clock there.
  TestCompound* empty = new TestCompound("E", s);
  TestAtom* a = new TestAtom("A", &top);
  TestAtom* b = new TestAtom("B", s);
  top.initialize(&clock);
  for (Component* c : std::vector<Component*>{&top, s, empty, a, b})
    EXPECT_EQ(c->clock(), &clock) << c->name();
  EXPECT_EQ(a->initialized, 1);
  EXPECT_EQ(b->initialized, 1);

  // A null clock is passed down like any other and replaces the earlier one. Each call also runs
  // the atoms' initialisation again, so the counter rises to 2 here and to 3 with the call that
  // takes no clock.
  top.initialize(static_cast<LogicalClock*>(nullptr));
  EXPECT_EQ(b->clock(), nullptr);
  EXPECT_EQ(b->initialized, 2);
  top.initialize();
  EXPECT_EQ(a->initialized, 3);
}

TEST(ComponentTree, DeletingAnAtomLeavesItsConnectors) {
  TestCompound top("top", nullptr);
  // The atom has no holder, so the test can delete it by hand while top keeps the connector.
  TestAtom* a = new TestAtom("A", nullptr);
  Port* p = a->port("p");
  // Naming p twice gives the connector two port entries and the atom two links to the same
  // connector.
  TestConnector* c = new TestConnector("c", &top, false, p, p);
  EXPECT_EQ(a->links().count(), 2);  // once per port it holds
  delete a;
  EXPECT_STREQ(c->name(), "c");
  EXPECT_EQ(c->ports().count(), 2);
}

TEST(PortTest, LabelIsBuiltOnce) {
  TestAtom a("A", nullptr);
  Port* p = a.port("p", false);
  char* first = p->label();
  EXPECT_STREQ(first, "A:p");
  // Pointer equality shows that the text is kept and not rebuilt. The pointer belongs to the port,
  // so callers must not free it.
  EXPECT_EQ(p->label(), first);
  EXPECT_TRUE(p->guard());  // even when not offered
  EXPECT_FALSE(p->complete());
  p->setSynced(true);
  EXPECT_TRUE(p->complete());
}

// With neither an atom nor a connector behind it, the port refuses its guard and has no display
// clock. The three calls at the end pass if they return without following a null holder.
TEST(PortTest, PortWithoutHolder) {
  Port p("lonely", static_cast<const Atom*>(nullptr));
  EXPECT_FALSE(p.guard());
  EXPECT_EQ(p.displayClock(), nullptr);
  p.execute();
  p.actuate(QUN::Time(0));
  p.notifyDependentPorts();
}

TEST(PortTest, ExecutingAPortThatIsNotOffered) {
  TestCompound top("top", nullptr);
  TestAtom* a = new TestAtom("A", &top);
  Port* p = a->port("p", false);
  TestConnector* c = new TestConnector("c", &top, false, p);
  c->mEval = true;
  testing::internal::CaptureStderr();
  // The missing offer is reported but does not stop the call: the atom still executes p, and
  // connector c is invalidated because its atom has moved.
  p->execute(QUN::Time(5));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: the port A.p seems to appars several time in a connector\n");
  EXPECT_EQ(a->executed, std::vector<std::string>{"p"});
  EXPECT_FALSE(c->mEval);
}

// Without a constraint each date is admitted, so next() returns its argument, negative dates
// included, and no deadline exists, which is written as MAX.
TEST(PortTest, TimingWithoutConstraint) {
  TestAtom a("A", nullptr);
  Port* p = a.port("p");
  for (long long t : {-7LL, 0LL, 42LL}) {
    EXPECT_EQ(p->next(at(t)), at(t));
    EXPECT_EQ(p->deadline(at(t)), QUN::Time::MAX);
  }
}

TEST(PortTest, TimingThroughTheDrift) {
  // The constraint's clock runs 100 ahead of the atom's clock.
  FixedClock atomClock(at(0)), constraintClock(at(100));
  TestAtom a("A", nullptr);
  a.setClock(&atomClock);
  Port* p = a.port("p");
  Constraint k(&constraintClock, Interval(at(110), at(200), DELAYABLE, false, true));
  p->mConstraint = &k;
  // Dates go in and come out on the atom's clock. 5 is 105 for the constraint, whose first date is
  // 110, so the answer is 10. 50 is 150 and already inside. 101 is 201, past the end at 200, so
  // there is no next date. The deadline 200 comes back as 100.
  EXPECT_EQ(p->next(at(5)), at(10));
  EXPECT_EQ(p->next(at(50)), at(50));
  EXPECT_EQ(p->next(at(101)), QUN::Time::MAX);
  EXPECT_EQ(p->deadline(at(5)), at(100));
  EXPECT_EQ(p->displayClock(), &atomClock);
  // k is a local declared after the atom and is destroyed first, so the port must let go of it
  // before then.
  p->mConstraint = nullptr;
}

TEST(PortTest, ExportedPortDelegatesToItsConnector) {
  TestCompound top("top", nullptr);
  TestCompound* s = new TestCompound("S", &top);
  TestAtom* a = new TestAtom("A", s);
  TestConnector* low = new TestConnector("low", s, true, a->port("p"));
  Port* x = low->exportPort("x");
  EXPECT_STREQ(x->label(), "S:low");
  EXPECT_EQ(x->connHolder(), low);
  EXPECT_EQ(x->atomHolder(), nullptr);
  bool guardResult = false;
  // The lambda captures guardResult by reference, so flipping the variable later changes what
  // x->guard() returns.
  low->onGuard = [&](TestConnector*) { return guardResult; };
  EXPECT_FALSE(x->guard());
  guardResult = true;
  EXPECT_TRUE(x->guard());

  // The connector is evaluated first so that it has an interaction to run when x is executed.
  // Actuating or notifying through x leaves the atom's log empty; execute() is what reaches port
  // p.
  low->eval(false);
  x->actuate(QUN::Time(0));
  x->notifyDependentPorts();
  EXPECT_TRUE(a->executed.empty());
  x->execute();
  EXPECT_EQ(a->executed, std::vector<std::string>{"p"});
}

TEST(PortTest, ExportedPortOwnsItsComputedConstraint) {
  // Built by the connector from its interactions; released with the port.
  Connector c("c", nullptr, false);
  Port* x = new Port("x", &c);
  c.setxPort(x);
  Interaction* i = Interaction::Create(&c, BitVector::EMPTY);
  i->mConstraint = makeConstraint({{0, 4, false}});
  i->mNext = nullptr;
  c.mFeasibleInter = i;
  // The port gets a constraint object of its own, separate from the interaction's, so releasing
  // one cannot take the other away.
  c.computexPort();
  ASSERT_NE(x->mConstraint, nullptr);
  EXPECT_NE(x->mConstraint, i->mConstraint);
  EXPECT_TRUE(x->mSynced);
  delete x;
}

TEST(PortTest, ElectedAndConnectedFlags) {
  TestAtom a("A", nullptr);
  Port* p = a.port("p");
  EXPECT_FALSE(p->elected());
  p->setElected(true);
  EXPECT_TRUE(p->elected());
  EXPECT_FALSE(p->isConnected());
  EXPECT_FALSE(p->isInternal());
  p->setInternal();
  EXPECT_TRUE(p->isInternal());
}

}  // namespace

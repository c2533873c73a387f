// Activation that visits only what changed must leave exactly what the whole walk leaves: the
// legal list and its order, the internal chain, every feasible list with its domination marks
// and constraints, the exported ports and the priority flags. Each case builds the same model
// twice, runs the same steps on both, one activated incrementally and one with the whole walk,
// and compares the two after every activation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/activation.hpp"
#include "model-fixtures.hpp"

using namespace fixture;

namespace {

// A priority whose guard() reads a flag of an atom it does not name.
class FlagPriority : public Priority {
 public:
  FlagPriority(Compound* holder, Interaction* low, Interaction* high, const bool& flag)
      : Priority(holder, low, high, QUN::Time(0)), mFlag(flag) {
    holder->mPriorities.add(this);
  }
  bool guard() const override {
    ++guards;
    return mFlag;
  }
  const bool& mFlag;
  mutable int guards = 0;
};

// What a case builds: the root, and what it does between two activations. `step` gets the
// step number and the legal list; it executes something or changes the model.
struct Built {
  std::vector<std::unique_ptr<Port>> ports;  // exported ports of plain connectors
  std::unique_ptr<Compound> root;
  std::function<void(int, Connector*)> step;
  std::vector<std::unique_ptr<Constraint>> constraints;
  std::vector<std::unique_ptr<bool>> flags;
  std::function<int()> guards;
};

using Builder = std::function<Built()>;

Constraint* window(Built& b, long long low, long long high) {
  b.constraints.emplace_back(makeConstraint({{low, high, false}}));
  return b.constraints.back().get();
}

// Executes the (step mod length)-th legal connector, as a run loop would execute a choice.
void executeNth(int step, Connector* legal) {
  std::vector<Connector*> list;
  for (Connector* c = legal; c != nullptr; c = c->mNext) list.push_back(c);
  if (list.empty()) return;
  list[static_cast<size_t>(step) % list.size()]->execute();
}

// An atom whose ports alternate: executing one port withdraws it and offers the next one.
TestAtom* cycling(const char* name, Compound* holder, std::vector<const char*> ports) {
  TestAtom* a = new TestAtom(name, holder);
  for (size_t i = 0; i < ports.size(); ++i) a->port(ports[i], i == 0);
  a->onExecute = [a](Port* p) {
    int n = a->mPorts.count();
    for (int i = 0; i < n; ++i)
      if (a->mPorts[i] == p) {
        p->mSynced = false;
        a->mPorts[(i + 1) % n]->mSynced = true;
      }
  };
  return a;
}

Built guardOnUnnamedAtom() {
  Built b;
  TestCompound* top = new TestCompound("top", nullptr);
  b.root.reset(top);
  TestAtom* low = new TestAtom("A", top);
  TestAtom* high = new TestAtom("B", top);
  TestAtom* flip = cycling("G", top, {"on", "off"});
  Port* a = low->port("a");
  Port* h = high->port("b");
  h->mConstraint = window(b, 5, 10);
  TestConnector* L = new TestConnector("L", top, false, a);
  TestConnector* H = new TestConnector("H", top, false, h);
  new TestConnector("on", top, false, flip->mPorts[0]);
  new TestConnector("off", top, false, flip->mPorts[1]);
  b.flags.emplace_back(new bool(false));
  bool* flag = b.flags.back().get();
  flip->onExecute = [flip, flag](Port* p) {
    *flag = p == flip->mPorts[0];
    p->mSynced = false;
    flip->mPorts[p == flip->mPorts[0] ? 1 : 0]->mSynced = true;
  };
  FlagPriority* p = new FlagPriority(top, Interaction::Create(L, 1, a), Interaction::Create(H, 1, h),
                                     *flag);
  b.guards = [p] { return p->guards; };
  b.step = [](int step, Connector* legal) { executeNth(step, legal); };
  return b;
}

Built exportedFromAbove() {
  Built b;
  TestCompound* top = new TestCompound("top", nullptr);
  b.root.reset(top);
  TestCompound* s = new TestCompound("S", top);
  TestAtom* a = cycling("A", s, {"p", "r"});
  TestAtom* k = cycling("K", s, {"k", "j"});
  TestAtom* q = new TestAtom("Q", top);
  a->mPorts[0]->mConstraint = window(b, 0, 20);
  k->mPorts[0]->mConstraint = window(b, 4, 8);
  // Legal on its own and, through its exported port, part of `up` one level up.
  TestConnector* low = new TestConnector("low", s, false, a->mPorts[0]);
  Port* x = low->exportPort("x");
  new TestConnector("ret", s, false, a->mPorts[1]);
  TestConnector* kc = new TestConnector("kc", s, false, k->mPorts[0]);
  new TestConnector("jc", s, false, k->mPorts[1]);
  // low gives way to everything legal in S: its exported port is recomputed and `up` reset.
  new TestPriority(s, Interaction::Create(low, 1, a->mPorts[0]), nullptr);
  (void)kc;
  new TestConnector("up", top, false, x, q->port("q"));
  // In one compound: `over` comes first and evaluates `under`, further down the array.
  TestAtom* u = cycling("U", top, {"u", "v"});
  Connector* under = new Connector("under", top, false, 1, u->mPorts[0]);
  b.ports.emplace_back(new Port("y", under));
  under->setxPort(b.ports.back().get());
  new TestConnector("over", top, false, b.ports.back().get());
  top->mConnectors.add(under);
  new TestConnector("back", top, false, u->mPorts[1]);
  b.step = [](int step, Connector* legal) { executeNth(step * 7 + 3, legal); };
  return b;
}

Built subCompoundGainsConnector() {
  Built b;
  TestCompound* top = new TestCompound("top", nullptr);
  b.root.reset(top);
  TestCompound* s1 = new TestCompound("S1", top);
  TestCompound* s2 = new TestCompound("S2", top);
  TestCompound* s3 = new TestCompound("S3", s2);
  TestAtom* a = new TestAtom("A", s1);
  new TestConnector("always", s1, false, a->port("a"));
  TestAtom* t = cycling("T", s3, {"t", "w", "z"});
  new TestConnector("ct", s3, false, t->mPorts[0]);
  new TestConnector("cw", s3, false, t->mPorts[1]);
  new TestConnector("cz", s2, false, t->mPorts[2]);
  TestAtom* r = new TestAtom("R", top);
  new TestConnector("fixed", top, false, r->port("r"));
  // Only the sub-compounds' connectors run: the root's own connector never changes.
  b.step = [](int step, Connector* legal) {
    std::vector<Connector*> list;
    for (Connector* c = legal; c != nullptr; c = c->mNext)
      if (std::string(c->name()) != "fixed" && std::string(c->name()) != "always")
        list.push_back(c);
    if (!list.empty()) list[static_cast<size_t>(step) % list.size()]->execute();
  };
  return b;
}

Built portMadeInternalLater() {
  Built b;
  TestCompound* top = new TestCompound("top", nullptr);
  b.root.reset(top);
  TestCompound* s = new TestCompound("S", top);
  TestAtom* a = cycling("A", s, {"go", "stop"});
  Port* tick = a->port("tick");
  tick->mConstraint = window(b, 0, 30);
  Port* tock = a->port("tock");
  tock->mConstraint = window(b, 2, 3);
  new TestConnector("go", s, false, a->mPorts[0]);
  new TestConnector("stop", s, false, a->mPorts[1]);
  // Its transitions withdraw and offer the timed ports again, internal or not.
  a->onExecute = [a, tick, tock](Port* p) {
    const bool go = p == a->mPorts[0];
    a->mPorts[0]->mSynced = !go;
    a->mPorts[1]->mSynced = go;
    (go ? tick : tock)->mSynced = !(go ? tick : tock)->mSynced;
  };
  TestAtom* c = new TestAtom("C", top);
  Port* lone = c->port("lone");
  lone->mConstraint = window(b, 1, 9);
  new TestConnector("cc", top, false, c->port("c"));
  b.step = [tick, tock, lone](int step, Connector* legal) {
    if (step == 1) tick->setInternal();
    if (step == 3) lone->setInternal();
    if (step == 5) tock->setInternal();
    executeNth(step, legal);
  };
  return b;
}

Built chainRewrittenOutside() {
  Built b;
  TestCompound* top = new TestCompound("top", nullptr);
  b.root.reset(top);
  TestCompound* s = new TestCompound("S", top);
  for (const char* n : {"a", "b", "c"}) {
    TestAtom* x = cycling(n, s, {"p", "q"});
    new TestConnector((std::string(n) + "p").c_str(), s, false, x->mPorts[0]);
    new TestConnector((std::string(n) + "q").c_str(), s, false, x->mPorts[1]);
  }
  TestAtom* r = new TestAtom("R", top);
  new TestConnector("r", top, false, r->port("r"));
  // As exploration does when it keeps only some of the legal connectors.
  b.step = [](int step, Connector* legal) {
    if (step % 2 == 0) {
      if (legal != nullptr) legal->setNext(nullptr);
      return;
    }
    executeNth(step, legal);
  };
  return b;
}

struct Case {
  const char* name;
  Builder build;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IncrementalActivation : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { activation::setMode(activation::Mode::Incremental); }
};

TEST_P(IncrementalActivation, LeavesWhatTheWholeWalkLeaves) {
  Built inc = GetParam().build();
  Built whole = GetParam().build();
  inc.root->setup(nullptr);
  whole.root->setup(nullptr);
  inc.root->initialize(static_cast<LogicalClock*>(nullptr));
  whole.root->initialize(static_cast<LogicalClock*>(nullptr));
  for (int step = 0; step < 60; ++step) {
    activation::setMode(activation::Mode::Incremental);
    Connector* a = inc.root->activate(true);
    activation::setMode(activation::Mode::Full);
    Connector* w = whole.root->activate(true);
    ASSERT_EQ(activation::describe(inc.root.get(), a), activation::describe(whole.root.get(), w))
        << "after step " << step;
    if (inc.guards) {
      ASSERT_EQ(inc.guards(), whole.guards()) << "guard() calls, step " << step;
    }
    inc.step(step, a);
    whole.step(step, w);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HardCases, IncrementalActivation,
    ::testing::Values(Case{"GuardReadsAnAtomThePriorityDoesNotName", guardOnUnnamedAtom},
                      Case{"ConnectorEvaluatedFromAboveThroughItsExportedPort", exportedFromAbove},
                      Case{"SubCompoundGainsALegalConnectorUnderAnUnchangedParent",
                           subCompoundGainsConnector},
                      Case{"PortMadeInternalAfterTheFirstStep", portMadeInternalLater},
                      Case{"LegalListRelinkedOutsideActivation", chainRewrittenOutside}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The checking mode compares the two at every activation and stops at the first difference:
// here an offer withdrawn behind activation's back, by code outside the atom's transitions,
// from an atom not marked as changed elsewhere.
TEST(IncrementalActivationCheck, StopsAtAnOfferChangedBehindItsBack) {
  EXPECT_EXIT(
      {
        TestCompound top("top", nullptr);
        TestAtom* a = new TestAtom("A", &top);
        Port* p = a->port("p");
        p->setInternal();
        std::unique_ptr<Constraint> k(makeConstraint({{0, 5, false}}));
        p->mConstraint = k.get();
        activation::setMode(activation::Mode::Check);
        top.activate(true);
        p->mSynced = false;
        top.activate(true);
        p->mConstraint = nullptr;
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Execution check failed: activating only what changed");
}

}  // namespace

// Small hand-built models for the component-model tests: atoms that record their transitions,
// connectors whose model slots are configurable and count their evaluations.
#ifndef QUN_TESTS_MODEL_FIXTURES_HPP
#define QUN_TESTS_MODEL_FIXTURES_HPP

#include <functional>
#include <string>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "port.hpp"
#include "priority.hpp"

namespace fixture {

class TestAtom : public Atom {
 public:
  // A null holder makes this a root. Otherwise the atom enters itself in the holder's list, so a
  // bare new in a test is enough to build the model.
  TestAtom(const char* name, Compound* holder) : Atom(name, holder) {
    if (holder != nullptr) holder->mComponents.add(this);
  }

  // Pass offered as false when the atom decides later, as Counter does by publishing from
  // initialize.
  Port* port(const char* name, bool offered = true) {
    Port* p = new Port(name, this);
    p->mSynced = offered;
    addPort(p);
    return p;
  }

  void initialize() override { ++initialized; }
  void execute(Port* p) override {
    // The name is recorded before the hook runs, so onExecute already finds its own entry at the
    // end of executed.
    executed.push_back(p->name());
    if (onExecute) onExecute(p);
  }
  Node* getState() override { return nullptr; }
  void setState(Node*) override {}

  int initialized = 0;
  std::vector<std::string> executed;
  std::function<void(Port*)> onExecute;
};

class TestCompound : public Compound {
 public:
  TestCompound(const char* name, Compound* holder) : Compound(name, holder) {
    if (holder != nullptr) holder->mComponents.add(this);
  }
};

class TestConnector : public Connector {
 public:
  // The port count comes from the parameter pack, so it cannot disagree with the ports that are
  // passed.
  template <class... P>
  TestConnector(const char* name, Compound* holder, bool subconn, P*... ports)
      : Connector(name, holder, subconn, static_cast<int>(sizeof...(P)), ports...) {
    if (holder != nullptr) holder->mConnectors.add(this);
  }

  using Connector::guard;
  using Connector::up;

  bool isBroadcast() override {
    // Counting here makes evaluations the number of times the connector was asked for its type,
    // which the queue tests read as one per pop.
    ++evaluations;
    return broadcast;
  }
  bool complete() override { return completeAll; }
  bool guard() override { return onGuard ? onGuard(this) : true; }
  void up() override {
    ++ups;
    // Keeps the list head as it stood when up ran. It is a pointer and no copy, so it is only good
    // while that list lives.
    upHead = mFeasibleInter;
  }

  // Gives the connector an exported port, owned by the fixture.
  Port* exportPort(const char* name) {
    // Call this at most once per connector: exported holds a single port, and the destructor
    // deletes just that one.
    exported = new Port(name, this);
    setxPort(exported);
    return exported;
  }
  ~TestConnector() override { delete exported; }

  bool broadcast = true;
  bool completeAll = false;
  std::function<bool(TestConnector*)> onGuard;
  int evaluations = 0;
  int ups = 0;
  Interaction* upHead = nullptr;
  Port* exported = nullptr;
};

class TestPriority : public Priority {
 public:
  TestPriority(Compound* holder, Interaction* low, Interaction* high,
               QUN::Time delay = QUN::Time(0))
      : Priority(holder, low, high, delay) {
    if (holder != nullptr) holder->mPriorities.add(this);
  }
  // guard is const, so its call counter has to be mutable.
  bool guard() const override {
    ++guards;
    return holds;
  }

  bool holds = true;
  mutable int guards = 0;
};

// A clock that reads whatever the test sets.
class FixedClock : public GenericClock {
 public:
  explicit FixedClock(QUN::Time t) : GenericClock("fixed"), now(t) {}
  QUN::Time time() const override { return now; }
  QUN::Time now;
};

struct Span {
  long long low;
  long long high;
  bool dominated;
};

inline QUN::Time at(long long v) { return QUN::Time(v); }

// A constraint without clock from spans; all observable, with one urgency.
inline Constraint* makeConstraint(std::vector<Span> spans, Urgency urgency = LAZY) {
  // The first span goes through the constructor and the rest are appended in the given order, so
  // spans must not be empty. Nothing is sorted or merged here.
  Constraint* c = new Constraint(Interval(at(spans[0].low), at(spans[0].high), urgency,
                                          spans[0].dominated, true));
  for (size_t i = 1; i < spans.size(); ++i)
    c->mIntervals.push_back(
        Interval(at(spans[i].low), at(spans[i].high), urgency, spans[i].dominated, true));
  return c;
}

// The intervals of a constraint as (low, high, dominated) triples, for comparisons.
inline std::vector<std::vector<long long>> spansOf(const Constraint* c) {
  // A null constraint gives an empty list. A dominated interval from 2 to 7 becomes {2, 7, 1}.
  std::vector<std::vector<long long>> out;
  if (c == nullptr) return out;
  for (const Interval& i : c->mIntervals)
    out.push_back({static_cast<long long>(i.low().value()),
                   static_cast<long long>(i.high().value()), i.dominated() ? 1 : 0});
  return out;
}

inline BitVector setOf(std::vector<int> positions) {
  BitVector v;
  for (int p : positions) v.add(p);
  return v;
}

// The port sets of a feasible list, from its head.
inline std::vector<BitVector> listOf(Interaction* head) {
  std::vector<BitVector> out;
  // The sets are copied out, so the result can be compared after the list has changed.
  for (Interaction* i = head; i != nullptr; i = i->mNext) out.push_back(i->mSynced);
  return out;
}

inline std::vector<std::string> namesOf(Connector* head) {
  std::vector<std::string> out;
  for (Connector* c = head; c != nullptr; c = c->mNext) out.push_back(c->name());
  return out;
}

// The ends of the signed 32-bit range, -2^31 and 2^31 - 1, held in 64 bits so that tests can step
// past them.
const long long kMin = -2147483648LL;
const long long kMax = 2147483647LL;

}  // namespace fixture

#endif

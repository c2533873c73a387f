// A model to step through by hand and to browse: two counters and a lamp.
//
//   top
//   +- counters        connectors inc_a (a.inc) and inc_b (b.inc)
//   |  +- a, b         each counts up to N, then stops offering inc
//   +- lamp            toggle: N times, each 1 to 3 ms (delayable) after the previous one
//                      when run under a clock, at will in the untimed modes
//                      smash: always offered, but its connector is excluded by the model
//   connectors of top: smash (lamp.smash, marked dominated), toggle (lamp.toggle)
//
// Operands: a number N (default 2); the word "plain" builds the same model without browsing
// support. Every component of the browsing model is a browsing element: top has the
// sub-elements counters and lamp and the value limit; counters has a and b and the value total;
// a counter has the values count and state; the lamp has on, toggles, state and x (its clock).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

char kCount[] = "count";
char kState[] = "state";
char kOn[] = "on";
char kToggles[] = "toggles";
char kX[] = "x";
char kTotal[] = "total";
char kLimit[] = "limit";
char kA[] = "a";
char kB[] = "b";
char kCounters[] = "counters";
char kLamp[] = "lamp";

char* kCounterValues[] = {kCount, kState, nullptr};
char* kLampValues[] = {kOn, kToggles, kState, kX, nullptr};
char* kCountersValues[] = {kTotal, nullptr};
char* kCountersSubs[] = {kA, kB, nullptr};
char* kTopValues[] = {kLimit, nullptr};
char* kTopSubs[] = {kCounters, kLamp, nullptr};

bool named(const char* name, const char* expected) {
  return name != nullptr && std::string(name) == expected;
}

// Values handed to the browser stay valid until the element is asked again.
class Element : public QunDebugElmt {
 protected:
  char* keep(const std::string& value) {
    mShown = value;
    return &mShown[0];
  }
  static QunDebugElmt* browsable(Compound* holder) { return dynamic_cast<QunDebugElmt*>(holder); }

 private:
  std::string mShown;
};

class Counter : public Atom, public Element {
 public:
  Counter(const char* name, const Compound* holder, int limit)
      : Atom(name, holder),
        COUNTING(new CtrlState("COUNTING")),
        FULL(new CtrlState("FULL")),
        inc(new Port("inc", this)),
        mLimit(limit),
        count(0) {
    mCtrlStates.add(COUNTING);
    mCtrlStates.add(FULL);
    addPort(inc);
  }

  void initialize() override {
    count = 0;
    QUN_STATE = mLimit > 0 ? COUNTING : FULL;
    publish();
  }

  void execute(Port* port) override {
    if (port == inc && QUN_STATE == COUNTING) {
      ++count;
      if (count >= mLimit) QUN_STATE = FULL;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "COUNTING", QUN_STATE == COUNTING);
    setStatePlace(st, "FULL", QUN_STATE == FULL);
    setVariableState(st, "count", count);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = COUNTING;
    if (getBoolVariableState(cursor)) QUN_STATE = FULL;
    if (*cursor == ',') ++cursor;
    count = getIntVariableState(cursor);
    publish();
  }

  char* getValue(char* name) override {
    if (named(name, kCount)) return keep(std::to_string(count));
    if (named(name, kState)) return keep(QUN_STATE ? QUN_STATE->name() : "");
    return nullptr;
  }
  char** getValuedElementNames() override { return kCounterValues; }
  QunDebugElmt* getParent() override { return browsable(mHolder); }

  int value() const { return count; }

  CtrlState* COUNTING;
  CtrlState* FULL;
  Port* inc;

 private:
  void publish() {
    inc->mSynced = false;
    sync(1, inc, static_cast<int>(QUN_STATE == COUNTING));
  }

  int mLimit;
  int count;
};

class Lamp : public Atom, public Element {
 public:
  Lamp(const char* name, const Compound* holder, int limit)
      : Atom(name, holder),
        OFF(new CtrlState("OFF")),
        ON(new CtrlState("ON")),
        BROKEN(new CtrlState("BROKEN")),
        toggle(new Port("toggle", this)),
        smash(new Port("smash", this)),
        x(new Clock("x", static_cast<const LogicalClock*>(nullptr))),
        window(new Constraint(x, QUN::Time(1000), QUN::Time(3000), DELAYABLE)),
        mLimit(limit),
        toggles(0) {
    mCtrlStates.add(OFF);
    mCtrlStates.add(ON);
    mCtrlStates.add(BROKEN);
    addPort(toggle);
    addPort(smash);
    mClocks.add(x);
    mConstraints.add(window);
  }

  void initialize() override {
    // The model clock runs on whatever logical clock the engine handed down (none: stuck at 0).
    x->mLogicalClock = dynamic_cast<LogicalClock*>(mClock);
    x->reset();
    toggles = 0;
    QUN_STATE = OFF;
    publish();
  }

  void execute(Port* port) override {
    if (port == toggle && QUN_STATE != BROKEN) {
      QUN_STATE = QUN_STATE == ON ? OFF : ON;
      ++toggles;
      x->reset();
    } else if (port == smash) {
      QUN_STATE = BROKEN;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "OFF", QUN_STATE == OFF);
    setStatePlace(st, "ON", QUN_STATE == ON);
    setStatePlace(st, "BROKEN", QUN_STATE == BROKEN);
    setVariableState(st, "toggles", toggles);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = OFF;
    if (getBoolVariableState(cursor)) QUN_STATE = ON;
    if (getBoolVariableState(cursor)) QUN_STATE = BROKEN;
    if (*cursor == ',') ++cursor;
    toggles = getIntVariableState(cursor);
    publish();
  }

  char* getValue(char* name) override {
    if (named(name, kOn)) return keep(QUN_STATE == ON ? "true" : "false");
    if (named(name, kToggles)) return keep(std::to_string(toggles));
    if (named(name, kState)) return keep(QUN_STATE ? QUN_STATE->name() : "");
    if (named(name, kX)) return keep(std::to_string(x->time().value()) + "us");
    return nullptr;
  }
  char** getValuedElementNames() override { return kLampValues; }
  QunDebugElmt* getParent() override { return browsable(mHolder); }

  CtrlState* OFF;
  CtrlState* ON;
  CtrlState* BROKEN;
  Port* toggle;
  Port* smash;

 private:
  void publish() {
    toggle->mSynced = false;
    smash->mSynced = false;
    *window = Constraint(x, QUN::Time(1000), QUN::Time(3000), DELAYABLE);
    // Untimed runs (no logical clock: single-step, exploration, optimised loops) execute at
    // date 0, which the window would never admit: there the lamp toggles at will.
    Constraint* when = x->mLogicalClock != nullptr ? window : nullptr;
    const bool working = QUN_STATE != BROKEN;
    rt_sync(2, toggle, static_cast<int>(working && toggles < mLimit), when, smash,
            static_cast<int>(working), static_cast<Constraint*>(nullptr));
  }

  Clock* x;
  Constraint* window;
  int mLimit;
  int toggles;
};

class Single : public Connector {
 public:
  Single(const char* name, const Compound* holder, Port* p) : Connector(name, holder, false, 1, p) {}
};

class Counters : public Compound, public Element {
 public:
  Counters(const char* name, const Compound* holder, int limit) : Compound(name, holder) {
    a = new Counter("a", this, limit);
    b = new Counter("b", this, limit);
    mComponents.add(a);
    mComponents.add(b);
    mConnectors.add(new Single("inc_a", this, a->inc));
    mConnectors.add(new Single("inc_b", this, b->inc));
  }

  char* getValue(char* name) override {
    if (named(name, kTotal)) return keep(std::to_string(a->value() + b->value()));
    return nullptr;
  }
  QunDebugElmt* getSubElement(char* name) override {
    if (named(name, kA)) return a;
    if (named(name, kB)) return b;
    return nullptr;
  }
  char** getValuedElementNames() override { return kCountersValues; }
  char** getSubElementsNames() override { return kCountersSubs; }
  QunDebugElmt* getParent() override { return browsable(mHolder); }

  Counter* a;
  Counter* b;
};

// The model without browsing support.
class PlainTop : public Compound {
 public:
  explicit PlainTop(int limit) : Compound("top", nullptr), mLimit(limit) {
    counters = new Counters("counters", this, limit);
    lamp = new Lamp("lamp", this, limit);
    mComponents.add(counters);
    mComponents.add(lamp);
    Connector* smash = new Single("smash", this, lamp->smash);
    // The model forbids smashing: every mode that looks at the flag skips this connector.
    smash->setDominated(true);
    mConnectors.add(smash);
    mConnectors.add(new Single("toggle", this, lamp->toggle));
  }

  Counters* counters;
  Lamp* lamp;
  int mLimit;
};

class Top : public PlainTop, public Element {
 public:
  explicit Top(int limit) : PlainTop(limit) {}

  char* getValue(char* name) override {
    if (named(name, kLimit)) return keep(std::to_string(mLimit));
    return nullptr;
  }
  QunDebugElmt* getSubElement(char* name) override {
    if (named(name, kCounters)) return counters;
    if (named(name, kLamp)) return lamp;
    return nullptr;
  }
  char** getValuedElementNames() override { return kTopValues; }
  char** getSubElementsNames() override { return kTopSubs; }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  long limit = 2;
  bool plain = false;
  for (const std::string& word : model_args::operands(argc, argv)) {
    if (word == "plain") {
      plain = true;
      continue;
    }
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0' || value < 0 || value > 1000000000L) {
      std::fprintf(stderr, "browse: operands are a count from 0 to 1000000000 and 'plain' (got '%s')\n",
                   word.c_str());
      return nullptr;
    }
    limit = value;
  }
  if (plain) return new PlainTop(static_cast<int>(limit));
  return new Top(static_cast<int>(limit));
}

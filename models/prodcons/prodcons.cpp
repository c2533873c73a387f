// A timed producer/consumer with a watchdog.
//  - P emits an item within [8 ms, 10 ms] of its previous emission (delayable), N items in all
//    (default 4, first number operand).
//  - B holds up to 2 items and needs 1 ms to settle after each operation before it accepts a
//    new item (lazy); the put interaction's window is the intersection of both ports' windows.
//  - C takes an item as soon as one is there (eager) and works on it for 2 to 4 ms
//    (delayable).
//  - W measures the consumer's idle time on a clock it stops while the consumer works and lets
//    go again afterwards; every 25 ms of idle time it raises an alarm with a timed internal
//    tick (eager), and after A alarms (default 2, second operand) it stops ticking.
// Once every item is consumed and the alarms are spent, nothing can move: a deadlock.
#include <cstdio>
#include <string>

#include "operands.hpp"
#include "qun.hpp"

namespace {

const QUN::Time MS = 1000;

LogicalClock* logicalOf(GenericClock* clock) { return static_cast<LogicalClock*>(clock); }

class Producer : public Atom {
 public:
  Producer(const char* name, const Compound* holder, int items)
      : Atom(name, holder),
        PRODUCE(new CtrlState("PRODUCE")),
        STOP(new CtrlState("STOP")),
        put(new Port("put", this)),
        mItems(items) {
    mCtrlStates.add(PRODUCE);
    mCtrlStates.add(STOP);
    addPort(put);
  }

  void initialize() override {
    if (x == nullptr) {
      x = new Clock("x", logicalOf(mClock));
      mClocks.add(x);
      window = new Constraint(x, 8 * MS, 10 * MS, DELAYABLE);
      mConstraints.add(window);
    }
    made = 0;
    QUN_STATE = mItems > 0 ? PRODUCE : STOP;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == PRODUCE && port == put) {
      x->reset();
      ++made;
      if (made >= mItems) QUN_STATE = STOP;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "PRODUCE", QUN_STATE == PRODUCE);
    setStatePlace(st, "STOP", QUN_STATE == STOP);
    setVariableState(st, "made", made);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = PRODUCE;
    if (getBoolVariableState(cursor)) QUN_STATE = STOP;
    if (*cursor == ',') ++cursor;  // the field writer puts its own comma first
    made = getIntVariableState(cursor);
    publish();
  }

  CtrlState* PRODUCE;
  CtrlState* STOP;
  Port* put;

 private:
  void publish() {
    put->mSynced = false;
    rt_sync(1, put, static_cast<int>(QUN_STATE == PRODUCE), window);
  }

  int mItems;
  int made = 0;
  Clock* x = nullptr;
  Constraint* window = nullptr;
};

class Buffer : public Atom {
 public:
  Buffer(const char* name, const Compound* holder)
      : Atom(name, holder),
        READY(new CtrlState("READY")),
        in(new Port("in", this)),
        out(new Port("out", this)) {
    mCtrlStates.add(READY);
    addPort(in);
    addPort(out);
  }

  void initialize() override {
    if (b == nullptr) {
      b = new Clock("b", logicalOf(mClock));
      mClocks.add(b);
      settled = new Constraint(b, 1 * MS, QUN::Time::MAX, LAZY);
      mConstraints.add(settled);
    }
    count = 0;
    QUN_STATE = READY;
    publish();
  }

  void execute(Port* port) override {
    if (port == in && count < kCapacity) {
      ++count;
      b->reset();
    } else if (port == out && count > 0) {
      --count;
      b->reset();
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "READY", QUN_STATE == READY);
    setVariableState(st, "count", count);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = READY;
    if (*cursor == ',') ++cursor;  // the field writer puts its own comma first
    count = getIntVariableState(cursor);
    publish();
  }

  CtrlState* READY;
  Port* in;
  Port* out;

 private:
  static const int kCapacity = 2;

  void publish() {
    in->mSynced = false;
    out->mSynced = false;
    rt_sync(2, in, static_cast<int>(count < kCapacity), settled, out, static_cast<int>(count > 0),
            static_cast<Constraint*>(nullptr));
  }

  int count = 0;
  Clock* b = nullptr;
  Constraint* settled = nullptr;
};

class Consumer : public Atom {
 public:
  Consumer(const char* name, const Compound* holder)
      : Atom(name, holder),
        IDLE(new CtrlState("IDLE")),
        BUSY(new CtrlState("BUSY")),
        get(new Port("get", this)),
        done(new Port("done", this)) {
    mCtrlStates.add(IDLE);
    mCtrlStates.add(BUSY);
    addPort(get);
    addPort(done);
  }

  void initialize() override {
    if (c == nullptr) {
      c = new Clock("c", logicalOf(mClock));
      mClocks.add(c);
      now = new Constraint(c, 0, QUN::Time::MAX, EAGER);
      mConstraints.add(now);
      work = new Constraint(c, 2 * MS, 4 * MS, DELAYABLE);
      mConstraints.add(work);
    }
    consumed = 0;
    QUN_STATE = IDLE;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == IDLE && port == get) {
      c->reset();
      QUN_STATE = BUSY;
    } else if (QUN_STATE == BUSY && port == done) {
      ++consumed;
      QUN_STATE = IDLE;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "IDLE", QUN_STATE == IDLE);
    setStatePlace(st, "BUSY", QUN_STATE == BUSY);
    setVariableState(st, "consumed", consumed);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = IDLE;
    if (getBoolVariableState(cursor)) QUN_STATE = BUSY;
    if (*cursor == ',') ++cursor;  // the field writer puts its own comma first
    consumed = getIntVariableState(cursor);
    publish();
  }

  CtrlState* IDLE;
  CtrlState* BUSY;
  Port* get;
  Port* done;

 private:
  void publish() {
    get->mSynced = false;
    done->mSynced = false;
    rt_sync(2, get, static_cast<int>(QUN_STATE == IDLE), now, done,
            static_cast<int>(QUN_STATE == BUSY), work);
  }

  int consumed = 0;
  Clock* c = nullptr;
  Constraint* now = nullptr;
  Constraint* work = nullptr;
};

class Watchdog : public Atom {
 public:
  Watchdog(const char* name, const Compound* holder, int alarms)
      : Atom(name, holder),
        WATCH(new CtrlState("WATCH")),
        PAUSED(new CtrlState("PAUSED")),
        busy(new Port("busy", this)),
        idle(new Port("idle", this)),
        tick(new Port("tick", this)),
        mAlarms(alarms) {
    mCtrlStates.add(WATCH);
    mCtrlStates.add(PAUSED);
    addPort(busy);
    addPort(idle);
    addPort(tick);
    tick->setInternal();
  }

  void initialize() override {
    if (w == nullptr) {
      w = new Clock("w", logicalOf(mClock));
      mClocks.add(w);
      period = new Constraint(w, 25 * MS, 25 * MS, EAGER);
      mConstraints.add(period);
    }
    raised = 0;
    QUN_STATE = WATCH;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == WATCH && port == busy) {
      w->stop();
      QUN_STATE = PAUSED;
    } else if (QUN_STATE == PAUSED && port == idle) {
      w->go();
      QUN_STATE = WATCH;
    } else if (QUN_STATE == WATCH && port == tick) {
      w->reset();
      ++raised;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "WATCH", QUN_STATE == WATCH);
    setStatePlace(st, "PAUSED", QUN_STATE == PAUSED);
    setVariableState(st, "raised", raised);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = WATCH;
    if (getBoolVariableState(cursor)) QUN_STATE = PAUSED;
    if (*cursor == ',') ++cursor;  // the field writer puts its own comma first
    raised = getIntVariableState(cursor);
    publish();
  }

  CtrlState* WATCH;
  CtrlState* PAUSED;
  Port* busy;
  Port* idle;
  Port* tick;

 private:
  void publish() {
    busy->mSynced = false;
    idle->mSynced = false;
    tick->mSynced = false;
    // The tick stays silent while the clock is stopped: its date would not mean anything.
    rt_sync(3, busy, static_cast<int>(QUN_STATE == WATCH), static_cast<Constraint*>(nullptr),
            idle, static_cast<int>(QUN_STATE == PAUSED), static_cast<Constraint*>(nullptr), tick,
            static_cast<int>(QUN_STATE == WATCH && raised < mAlarms), period);
  }

  int mAlarms;
  int raised = 0;
  Clock* w = nullptr;
  Constraint* period = nullptr;
};

class Rendezvous : public Connector {
 public:
  Rendezvous(const char* name, const Compound* holder, Port* a, Port* b)
      : Connector(name, holder, false, 2, a, b) {}
  Rendezvous(const char* name, const Compound* holder, Port* a, Port* b, Port* c)
      : Connector(name, holder, false, 3, a, b, c) {}
};

class Top : public Compound {
 public:
  Top(int items, int alarms) : Compound("top", nullptr) {
    Producer* p = new Producer("P", this, items);
    Buffer* b = new Buffer("B", this);
    Consumer* c = new Consumer("C", this);
    Watchdog* w = new Watchdog("W", this, alarms);
    mComponents.add(p);
    mComponents.add(b);
    mComponents.add(c);
    mComponents.add(w);
    mConnectors.add(new Rendezvous("put", this, p->put, b->in));
    mConnectors.add(new Rendezvous("get", this, b->out, c->get, w->busy));
    mConnectors.add(new Rendezvous("done", this, c->done, w->idle));
  }
};

}  // namespace

Compound* Compound::Create(int argc, char** argv) {
  const std::vector<long> numbers = model_args::numberOperands(argc, argv);
  const long items = model_args::operandOr(numbers, 0, 4);
  const long alarms = model_args::operandOr(numbers, 1, 2);
  if (items < 0 || items > 1000000000L || alarms < 0 || alarms > 1000000000L) {
    std::fprintf(stderr, "prodcons: items and alarms must be between 0 and 1000000000\n");
    return nullptr;
  }
  return new Top(static_cast<int>(items), static_cast<int>(alarms));
}

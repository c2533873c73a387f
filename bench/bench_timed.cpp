// Steps per second of the timed engine's default policy in simulated time, on a model of many
// sender/receiver pairs: each sender must send within [5 ms, 10 ms] of its last send
// (delayable, staggered per pair), each receiver needs 1 ms of rest after a receipt (lazy).
#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <streambuf>

#include "qun.hpp"

namespace {

const QUN::Time MS = 1000;

class Timed : public Atom {
 public:
  Timed(const char* name, const Compound* holder, QUN::Time low, QUN::Time high, Urgency u)
      : Atom(name, holder), RUN(new CtrlState("RUN")), p(new Port("p", this)), mLow(low),
        mHigh(high), mUrgency(u) {
    mCtrlStates.add(RUN);
    addPort(p);
  }
  void initialize() override {
    if (clk == nullptr) {
      clk = new Clock("clk", static_cast<LogicalClock*>(mClock));
      mClocks.add(clk);
      window = new Constraint(clk, mLow, mHigh, mUrgency);
      mConstraints.add(window);
    }
    QUN_STATE = RUN;
    publish();
  }
  void execute(Port*) override {
    clk->reset();
    publish();
  }
  Node* getState() override { return nullptr; }
  void setState(Node*) override {}

  CtrlState* RUN;
  Port* p;

 private:
  void publish() {
    p->mSynced = false;
    rt_sync(1, p, 1, window);
  }
  QUN::Time mLow, mHigh;
  Urgency mUrgency;
  Clock* clk = nullptr;
  Constraint* window = nullptr;
};

class Pair : public Connector {
 public:
  Pair(const char* name, const Compound* holder, Port* a, Port* b)
      : Connector(name, holder, false, 2, a, b) {}
};

class Pairs : public Compound {
 public:
  explicit Pairs(int pairs) : Compound("top", nullptr) {
    for (int i = 0; i < pairs; ++i) {
      const QUN::Time shift = (i % 7) * 100;
      Timed* s = new Timed("S", this, 5 * MS + shift, 10 * MS + shift, DELAYABLE);
      Timed* r = new Timed("R", this, 1 * MS, QUN::Time::MAX, LAZY);
      mComponents.add(s);
      mComponents.add(r);
      mConnectors.add(new Pair("c", this, s->p, r->p));
    }
  }
};

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The model, clocks and filters of one run; the executer is run repeatedly, each call doing a
// fixed number of steps from where the previous one stopped.
struct Rig {
  Rig(int pairs, bool quiet, std::ostream& out, unsigned steps)
      : model(new Pairs(pairs)),
        simu("simu_clock"),
        logical("logical_clock", simu),
        engine(*model, logical, semantics, edf, quiet, steps, out, 1, 40000) {
    engine.initialize();
  }
  std::unique_ptr<Pairs> model;
  SimuClock simu;
  LogicalClock logical;
  StandardSemantics semantics;
  EDFScheduler edf;
  StandardExecuter engine;
};

const unsigned kSteps = 1000;

void BM_TimedDefaultQuiet(benchmark::State& state) {
  NullBuffer sink;
  std::ostream out(&sink);
  Rig rig(static_cast<int>(state.range(0)), true, out, kSteps);
  for (auto _ : state) rig.engine.run();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
  state.SetLabel("steps/s = items_per_second; atoms = 2 x pairs");
}
BENCHMARK(BM_TimedDefaultQuiet)->Arg(10)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_TimedDefaultTraced(benchmark::State& state) {
  NullBuffer sink;
  std::ostream out(&sink);
  Rig rig(static_cast<int>(state.range(0)), false, out, kSteps);
  for (auto _ : state) rig.engine.run();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
}
BENCHMARK(BM_TimedDefaultTraced)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

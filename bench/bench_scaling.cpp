// Cost per step against model size: the default timed engine (standard policy, simulated
// time) and the two optimised loops on token rings of 50 to 6,400 stations (one atom and four
// connectors each), flat and three levels deep (rings.hpp). A step changes two stations at
// most, so a cost per step that grows with the ring is spent on what did not change.
#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "qun.hpp"
#include "rings.hpp"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

using rings::FlatRing;
using rings::TreeRing;

const unsigned kSteps = 2000;

// The timed engine keeps its model and clocks across iterations; each iteration runs kSteps
// more steps from where the previous one stopped.
template <class Ring>
void BM_TimedDefault(benchmark::State& state) {
  NullBuffer sink;
  std::ostream out(&sink);
  std::unique_ptr<Ring> model(new Ring(static_cast<int>(state.range(0))));
  SimuClock simu("simu_clock");
  LogicalClock logical("logical_clock", simu);
  StandardSemantics semantics;
  EDFScheduler edf;
  StandardExecuter engine(*model, logical, semantics, edf, true, kSteps, out, 1, 40000);
  engine.initialize();
  for (auto _ : state) engine.run();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
  state.counters["time/step"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSteps,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// The optimised loops on a fresh ring per iteration, built outside the timing; long enough
// runs that the first activation, which evaluates everything, weighs little.
const unsigned kOptSteps = 20000;

template <class Ring, bool second>
void BM_Opt(benchmark::State& state) {
  NullBuffer sink;
  std::ostream trace(&sink);
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Ring> model(new Ring(static_cast<int>(state.range(0))));
    Scheduler s(model.get(), 0, false, 0, 0, 0);
    s.simout = &trace;
    s.mQuiet = true;
    s.mSimLimit = true;
    s.mMaxSimLimit = kOptSteps;
    state.ResumeTiming();
    if (second)
      s.runOptimizedExec2();
    else
      s.runOptimizedExecution();
    steps += s.mSimStep;
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(steps);
  state.counters["time/step"] =
      benchmark::Counter(static_cast<double>(steps),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {50, 100, 200, 400, 1600, 6400}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_TimedDefault, FlatRing)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Opt, FlatRing, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Opt, FlatRing, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_TimedDefault, TreeRing)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Opt, TreeRing, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Opt, TreeRing, true)->Apply(sizes);

}  // namespace

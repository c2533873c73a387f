// Cost per step against model size: the default timed engine (standard policy, simulated
// time) and the two optimised loops on token rings of 50 to 6,400 stations (one atom and four
// connectors each), flat and three levels deep (rings.hpp). A step changes two stations at
// most, so a cost per step that grows with the ring is spent on what did not change.
#include <benchmark/benchmark.h>

#include <chrono>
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
  // Past the start, where every station asks at once and the legal list holds the whole ring.
  for (int done = 0; done < 4 * state.range(0); done += kSteps) engine.run();
  for (auto _ : state) engine.run();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
  state.counters["time/step"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSteps,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// The optimised loops on fresh rings, built outside the timing. Each iteration runs one ring
// for kOptSteps steps and another for twice as many, and counts the difference: the cost of a
// step past the start, without the set-up and the first activation, which visit everything.
// A fixed count of iterations: building and deleting the big rings costs more than running them.
const unsigned kOptSteps = 32000;

template <bool second>
double runSeconds(Compound* model, unsigned steps, std::ostream& trace) {
  Scheduler s(model, 0, false, 0, 0, 0);
  s.simout = &trace;
  s.mQuiet = true;
  s.mSimLimit = true;
  s.mMaxSimLimit = steps;
  const auto start = std::chrono::steady_clock::now();
  if (second)
    s.runOptimizedExec2();
  else
    s.runOptimizedExecution();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Ring, bool second>
void BM_Opt(benchmark::State& state) {
  NullBuffer sink;
  std::ostream trace(&sink);
  for (auto _ : state) {
    std::unique_ptr<Ring> shorter(new Ring(static_cast<int>(state.range(0))));
    std::unique_ptr<Ring> longer(new Ring(static_cast<int>(state.range(0))));
    const double a = runSeconds<second>(shorter.get(), kOptSteps, trace);
    const double b = runSeconds<second>(longer.get(), 2 * kOptSteps, trace);
    state.SetIterationTime(b > a ? b - a : 0.0);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOptSteps);
  state.counters["time/step"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kOptSteps,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {50, 100, 200, 400, 1600, 6400}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_TimedDefault, FlatRing)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Opt, FlatRing, false)->Apply(sizes)->UseManualTime()->Iterations(3);
BENCHMARK_TEMPLATE(BM_Opt, FlatRing, true)->Apply(sizes)->UseManualTime()->Iterations(3);
BENCHMARK_TEMPLATE(BM_TimedDefault, TreeRing)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Opt, TreeRing, false)->Apply(sizes)->UseManualTime()->Iterations(3);
BENCHMARK_TEMPLATE(BM_Opt, TreeRing, true)->Apply(sizes)->UseManualTime()->Iterations(3);

}  // namespace

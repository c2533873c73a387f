// Hot constraint operations of a timed step: intersecting port constraints, domination marking,
// and the next/deadline queries of the filters.
#include <benchmark/benchmark.h>

#include <vector>

#include "constraint.hpp"

using QUN::Time;

namespace {

// n intervals of the given width and gap from start, urgencies cycling.
Constraint comb(int n, long long start, long long width, long long gap) {
  // The result is filled by appending to mIntervals directly, after clear() has been called on the
  // constraint built from the seed interval.
  Constraint c(Interval(Time(0), Time(0), LAZY, false, true));
  c.clear();
  long long low = start;
  for (int i = 0; i < n; ++i) {
    // Both bounds are computed as belonging to the interval, hence the minus 1: start 0, width 10
    // and gap 5 give 0 to 9, then 15 to 24.
    c.mIntervals.push_back(
        Interval(Time(low), Time(low + width - 1), static_cast<Urgency>(i % 3), false, true));
    low += width + gap;
  }
  return c;
}

void BM_Intersect(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Constraint a = comb(n, 0, 10, 5);
  // Both combs repeat every 15 units, so each interval of b lies within its counterpart in a: 3 to
  // 9 in 0 to 9, 18 to 24 in 15 to 24.
  const Constraint b = comb(n, 3, 7, 8);
  for (auto _ : state) {
    // The intersection changes its left operand, so each iteration needs a new copy, and the
    // copying is part of the measured time.
    Constraint c(a);
    c &= b;
    benchmark::DoNotOptimize(c.mIntervals.data());
  }
}
BENCHMARK(BM_Intersect)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

void BM_DominationSubtract(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Constraint high = comb(n, 4, 3, 12);
  // This interval spans the full range of Time, so every interval of high (4 to 6, 19 to 21 and so
  // on) falls inside it.
  const Constraint low(Interval(Time::MIN, Time::MAX, LAZY, false, true));
  for (auto _ : state) {
    Constraint c(low);
    c.setDomination(true);
    c.setDelay(Time(2));
    c -= high;
    c.applyDomination();
    benchmark::DoNotOptimize(c.mIntervals.data());
  }
}
BENCHMARK(BM_DominationSubtract)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

void BM_Next(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Constraint c = comb(n, 0, 10, 5);
  const long long span = 15LL * n;
  long long t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.next(Time(t)));
    // Stepping by 7 modulo 15n keeps t within the comb's periods and mixes hits with gaps: for n =
    // 1 it runs 0, 7, 14, 6, where 14 lies past the interval 0 to 9.
    t = (t + 7) % span;
  }
}
BENCHMARK(BM_Next)->Arg(1)->Arg(16)->Arg(256);

void BM_Deadline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Constraint c = comb(n, 0, 10, 5);
  const long long span = 15LL * n;
  long long t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.deadline(Time(t)));
    t = (t + 7) % span;
  }
}
BENCHMARK(BM_Deadline)->Arg(1)->Arg(16)->Arg(256);

void BM_TimeArithmetic(benchmark::State& state) {
  Time a(12345), b(678);
  for (auto _ : state) {
    a += b;
    a -= b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_TimeArithmetic);

}  // namespace

// Cost per step against model size: the default timed engine (standard policy, simulated
// time) and the --opt1 loop on token rings of 50 to 400 stations (one atom each, four
// connectors each). A step of either loop changes two stations at most, so a cost per step
// that grows with the ring is spent on connectors that did not change.
#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "qun.hpp"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class Station : public Atom {
 public:
  Station(const std::string& name, Compound* holder, bool token)
      : Atom(name.c_str(), holder),
        req(port("req")),
        enter(port("enter")),
        leave(port("leave")),
        give(port("give")),
        get(port("get")),
        mInitialToken(token) {
    holder->mComponents.add(this);
  }
  void initialize() override {
    mPhase = 0;
    mToken = mInitialToken;
    publish();
  }
  void execute(Port* p) override {
    if (p == req) mPhase = 1;
    else if (p == enter) mPhase = 2;
    else if (p == leave) mPhase = 0;
    else if (p == give) mToken = false;
    else if (p == get) mToken = true;
    publish();
  }
  Node* getState() override { return nullptr; }
  void setState(Node*) override {}

  Port* req;
  Port* enter;
  Port* leave;
  Port* give;
  Port* get;

 private:
  Port* port(const char* name) {
    Port* p = new Port(name, this);
    addPort(p);
    return p;
  }
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
    sync(5, req, mPhase == 0 ? 1 : 0, enter, mPhase == 1 && mToken ? 1 : 0, leave,
         mPhase == 2 ? 1 : 0, give, mPhase == 0 && mToken ? 1 : 0, get, mToken ? 0 : 1);
  }
  bool mInitialToken;
  bool mToken = false;
  int mPhase = 0;
};

class Ring : public Compound {
 public:
  explicit Ring(int n) : Compound("top", nullptr) {
    std::vector<Station*> s;
    for (int i = 0; i < n; ++i) s.push_back(new Station("S_" + std::to_string(i), this, i == 0));
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      connect("req_" + k, 1, s[i]->req, nullptr);
      connect("enter_" + k, 1, s[i]->enter, nullptr);
      connect("leave_" + k, 1, s[i]->leave, nullptr);
      connect("pass_" + k, 2, s[i]->give, s[(i + 1) % n]->get);
    }
  }

 private:
  void connect(const std::string& name, int n, Port* a, Port* b) {
    mConnectors.add(n == 1 ? new Connector(name.c_str(), this, false, 1, a)
                           : new Connector(name.c_str(), this, false, 2, a, b));
  }
};

const unsigned kSteps = 2000;

// The timed engine keeps its model and clocks across iterations; each iteration runs kSteps
// more steps from where the previous one stopped.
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

// The --opt1 loop on a fresh ring per iteration, built outside the timing.
void BM_Opt1(benchmark::State& state) {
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
    s.mMaxSimLimit = kSteps;
    state.ResumeTiming();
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

BENCHMARK(BM_TimedDefault)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opt1)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

// Steps per second of the two optimised loops on a ring of dining philosophers and on a token
// ring, both with 50 stations. The models are built fresh for every run, outside the timing.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "port.hpp"
#include "scheduler.hpp"

namespace {

// Swallows the trace.
class NullBuffer : public std::streambuf {
 protected:
  // With no put area set, single characters arrive here; returning the character instead of EOF
  // reports success, so the stream does not go bad.
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class BenchAtom : public Atom {
 public:
  BenchAtom(const std::string& name, Compound* holder) : Atom(name.c_str(), holder) {
    // Construction registers the atom with its holder, so the model builders need no separate add
    // step.
    holder->mComponents.add(this);
  }
  // Derived classes call this from their member initialisers, which works because the base part is
  // already constructed; ports are therefore added in member declaration order.
  Port* port(const char* name) {
    Port* p = new Port(name, this);
    addPort(p);
    return p;
  }
  Node* getState() override { return nullptr; }
  void setState(Node*) override {}

 protected:
  // Each publish() calls this before sync(), so marks from the previous state do not carry over
  // into the new offers.
  void clearOffers() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
  }
};

// Cycles through state 0 (no fork), 1 (left fork held) and 2 (both held), offering just the one
// port that leads onward.
class Phil : public BenchAtom {
 public:
  Phil(const std::string& name, Compound* holder)
      : BenchAtom(name, holder), getL(port("getL")), getR(port("getR")), rel(port("rel")) {}
  void initialize() override {
    state = 0;
    publish();
  }
  void execute(Port* p) override {
    if (state == 0 && p == getL) state = 1;
    else if (state == 1 && p == getR) state = 2;
    else if (state == 2 && p == rel) state = 0;
    // Runs even when the port did not match the state, so the offers are renewed after every
    // execute().
    publish();
  }
  void publish() {
    clearOffers();
    // The leading number counts the port and flag pairs that follow and must change with them. In
    // state 1 the flags are 0, 1, 0.
    sync(3, getL, state == 0 ? 1 : 0, getR, state == 1 ? 1 : 0, rel, state == 2 ? 1 : 0);
  }
  Port* getL;
  Port* getR;
  Port* rel;
  int state = 0;
};

class Fork : public BenchAtom {
 public:
  Fork(const std::string& name, Compound* holder)
      : BenchAtom(name, holder), take(port("take")), put(port("put")) {}
  void initialize() override {
    taken = false;
    publish();
  }
  void execute(Port* p) override {
    // Any port other than take frees the fork.
    taken = p == take;
    publish();
  }
  void publish() {
    clearOffers();
    sync(2, take, taken ? 0 : 1, put, taken ? 1 : 0);
  }
  Port* take;
  Port* put;
  bool taken = false;
};

// States 0, 1 and 2 mean idle, waiting and inside. Entering needs the token and giving it away
// needs state 0, so a station that is inside keeps the token until it has left.
class Station : public BenchAtom {
 public:
  Station(const std::string& name, Compound* holder, bool token)
      : BenchAtom(name, holder),
        req(port("req")),
        enter(port("enter")),
        leave(port("leave")),
        give(port("give")),
        get(port("get")),
        initialToken(token) {}
  void initialize() override {
    state = 0;
    // Restoring from initialToken lets initialize() bring back the same starting position after
    // token has changed.
    token = initialToken;
    publish();
  }
  void execute(Port* p) override {
    if (p == req) state = 1;
    else if (p == enter) state = 2;
    else if (p == leave) state = 0;
    else if (p == give) token = false;
    else if (p == get) token = true;
    publish();
  }
  void publish() {
    clearOffers();
    // A waiting station with the token offers only enter; an idle one with it offers req and give;
    // one without it offers get.
    sync(5, req, state == 0 ? 1 : 0, enter, state == 1 && token ? 1 : 0, leave,
         state == 2 ? 1 : 0, give, state == 0 && token ? 1 : 0, get, token ? 0 : 1);
  }
  Port* req;
  Port* enter;
  Port* leave;
  Port* give;
  Port* get;
  bool initialToken;
  bool token = false;
  int state = 0;
};

class Root : public Compound {
 public:
  Root() : Compound("top", nullptr) {}
  template <class... P>
  void connect(const std::string& name, P*... ports) {
    // The port count is taken from the argument pack, so it cannot drift from the ports passed.
    mConnectors.add(new Connector(name.c_str(), this, false, static_cast<int>(sizeof...(P)),
                                  ports...));
  }
};

Root* philosophers(int n) {
  Root* top = new Root;
  std::vector<Phil*> phils;
  std::vector<Fork*> forks;
  for (int i = 0; i < n; ++i) {
    phils.push_back(new Phil("Phil_" + std::to_string(i), top));
    forks.push_back(new Fork("Fork_" + std::to_string(i), top));
  }
  for (int i = 0; i < n; ++i) {
    // The modulo closes the ring: with 50 stations, philosopher 49 uses forks 49 and 0. Since
    // everyone takes the left fork first, 50 getL steps in a row leave no fork free and the model
    // deadlocks.
    Fork* right = forks[(i + 1) % n];
    top->connect("getL_" + std::to_string(i), phils[i]->getL, forks[i]->take);
    top->connect("getR_" + std::to_string(i), phils[i]->getR, right->take);
    // One three-port connector returns both forks in a single step, so no state exists with just
    // one of them put back.
    top->connect("rel_" + std::to_string(i), phils[i]->rel, forks[i]->put, right->put);
  }
  return top;
}

Root* tokenring(int n) {
  Root* top = new Root;
  std::vector<Station*> stations;
  // Only station 0 starts with the token, and pass_ connectors pair one give with one get, so
  // exactly one token circulates.
  for (int i = 0; i < n; ++i) stations.push_back(new Station("S_" + std::to_string(i), top, i == 0));
  for (int i = 0; i < n; ++i) {
    Station* s = stations[i];
    std::string k = std::to_string(i);
    top->connect("req_" + k, s->req);
    top->connect("enter_" + k, s->enter);
    top->connect("leave_" + k, s->leave);
    top->connect("pass_" + k, s->give, stations[(i + 1) % n]->get);
  }
  return top;
}

// Runs one loop on a fresh model per iteration, up to `limit` steps (fewer if it deadlocks).
void runLoop(benchmark::State& state, Root* (*build)(int), bool second, int limit) {
  NullBuffer sink;
  std::ostream trace(&sink);
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Root> model(build(50));
    // A new scheduler goes with each new model, so no run continues from the state or step count
    // of the one before.
    Scheduler s(model.get(), 0, false, 0, 0, 0);
    s.simout = &trace;
    s.mSimLimit = true;
    // The step cap must be in place before the run starts; the token ring would otherwise always
    // have a next step.
    s.mMaxSimLimit = limit;
    state.ResumeTiming();
    if (second) {
      // Its deadlock message goes to standard output.
      std::streambuf* out = std::cout.rdbuf(&sink);
      s.runOptimizedExec2();
      // The old buffer has to be put back before sink goes out of scope, or std::cout would be
      // left pointing at a destroyed object.
      std::cout.rdbuf(out);
    } else {
      s.runOptimizedExecution();
    }
    // Adds the steps actually taken, not the limit, so a run that deadlocks early does not inflate
    // the rate.
    steps += s.mSimStep;
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  // kIsRate divides the total by the measured time, which turns the count into steps per second.
  state.counters["steps"] = benchmark::Counter(static_cast<double>(steps),
                                               benchmark::Counter::kIsRate);
}

// The flag selects the loop: false runs runOptimizedExecution(), true runs runOptimizedExec2().
// All four benchmarks share the 5000-step cap, so their rates can be compared.
void BM_Opt1Philosophers(benchmark::State& state) { runLoop(state, philosophers, false, 5000); }
void BM_Opt2Philosophers(benchmark::State& state) { runLoop(state, philosophers, true, 5000); }
void BM_Opt1TokenRing(benchmark::State& state) { runLoop(state, tokenring, false, 5000); }
void BM_Opt2TokenRing(benchmark::State& state) { runLoop(state, tokenring, true, 5000); }

BENCHMARK(BM_Opt1Philosophers);
BENCHMARK(BM_Opt2Philosophers);
BENCHMARK(BM_Opt1TokenRing);
BENCHMARK(BM_Opt2TokenRing);

}  // namespace

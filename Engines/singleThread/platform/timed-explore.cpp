// Timed exploration: the timed engine's semantics explored on a grid of dates. A state is the
// model's snapshot and, for every clock of every atom, its value in grid steps; from a state the
// transitions are the executables that the timed engine could run at that date (the semantics
// filter decides, as in the run loop) and one delay of one step when the filter lets time pass
// that far. The logical clock stays at 0: the clocks are set to their values before each step.
#include "internal/timed-explore.hpp"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "engine.hpp"
#include "executable.hpp"
#include "executables.hpp"
#include "internal/explore-output.hpp"
#include "internal/state-store.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore {

long long parseTimeStep(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  const long long limit = QUN::Time::MAX.value();
  long long v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v >= limit) return 0;
  }
  long long unit = 0;
  if (std::strcmp(p, "ms") == 0)
    unit = 1000;
  else if (std::strcmp(p, "us") == 0)
    unit = 1;
  else
    return 0;
  v *= unit;
  // The grid must have a second date before the end of time.
  if (v <= 0 || v >= limit) return 0;
  return v;
}

std::string stepText(long long us) {
  if (us % 1000 == 0) return std::to_string(us / 1000) + "ms";
  return std::to_string(us) + "us";
}

std::string delayLabel(long long us) { return "delay/" + stepText(us); }

namespace {

const QUN::Time NOW(0);

// One clock of one atom, with the largest finite bound any constraint compared it with.
struct ClockSlot {
  Clock* clock;
  std::string name;
  long long bound = -1;  // microseconds; -1 before any
  bool merged = false;   // some state holds it past its bound
};

// A timed state: the model's snapshot and the clocks, under one tree whose last leaf holds the
// clocks' text, so that the state text, the seen-state table and the state file see them too.
struct TimedState {
  Node* tree = nullptr;  // Nonleaf(2): the model's snapshot, the clocks' leaf
  // Steps since the reset; for a value past its clock's bound, the first step past it.
  std::vector<int64_t> value;
  std::vector<char> above, stopped;
  uint32_t index = 0;
  int32_t refs = 0;

  ~TimedState() { delete tree; }
  Node* model() const { return static_cast<Nonleaf*>(tree)->children[0]; }
};

// One transition out of a timed state, its successor made.
struct Move {
  std::string label;
  TimedState* next = nullptr;  // owned until handed on
  bool prune = false, error = false;
  Leaf* faulty = nullptr;  // into next
};

enum class Ending { NONE, DEADLOCK, URGENCY };

// What expand() finds in a state.
struct Expansion {
  Ending ending = Ending::NONE;
  std::vector<Move> moves;
  ~Expansion() {
    for (Move& m : moves) delete m.next;
  }
};

class TimedModel {
 public:
  TimedModel(Scheduler& s, long long step)
      : mSched(s),
        mStep(step),
        mSimu("simu_clock"),
        mLogical("logical_clock", mSimu),
        mWait(QUN::Time::MIN, QUN::Time::MAX, LAZY, false, true) {}

  // Initialises the model on the grid's clock; false when it has neither clock nor constraint.
  bool initialize() {
    mSched.mSystem->initialize(&mLogical);
    bool constrained = false;
    collect(mSched.mSystem, constrained);
    return constrained || !mSlots.empty();
  }

  // The initial state, with the observer flags its snapshot raised.
  TimedState* initialState() {
    learnBounds();
    std::unique_ptr<TimedState> s(new TimedState);
    s->value.assign(mSlots.size(), 0);
    s->above.assign(mSlots.size(), 0);
    s->stopped.assign(mSlots.size(), 0);
    global_prune = global_error = false;
    faulty_leaf = nullptr;
    Node* model = mSched.mSystem->getState();
    readClocks(nullptr, *s);
    wrap(*s, model);
    return s.release();
  }

  // The transitions out of `s` with their successors; nothing when a bound grew (stopped()).
  void expand(const TimedState& s, Expansion& out) {
    restore(s);
    learnBounds();
    if (!mProblem.empty()) return;
    evaluate();
    if (mView.count() == 0) {
      out.ending = Ending::DEADLOCK;
      return;
    }
    if (mWait.high() < NOW) {
      out.ending = Ending::URGENCY;
      return;
    }
    std::vector<unsigned> now;
    unsigned k = 0;
    const Executables::iterator last = mView.end();
    for (Executables::iterator it = mView.begin(); it != last; ++it, ++k)
      if ((*it)->next(NOW) == NOW) now.push_back(k);
    const bool delay = mWait.high() >= NOW + QUN::Time(mStep);
    if (now.empty() && !delay) {
      out.ending = Ending::URGENCY;
      return;
    }
    out.moves.reserve(now.size() + 1);
    for (size_t i = 0; i < now.size(); ++i) {
      // Executing changes the model and its lists: each candidate from a fresh restore.
      if (i > 0) {
        restore(s);
        evaluate();
      }
      Executable* e = mView[now[i]];
      out.moves.emplace_back();
      Move& m = out.moves.back();
      m.label = e->label();
      e->actuate(NOW);
      e->execute(NOW);
      std::unique_ptr<TimedState> next(new TimedState);
      global_prune = global_error = false;
      faulty_leaf = nullptr;
      Node* model = mSched.mSystem->getState();
      m.prune = global_prune;
      m.error = global_error;
      m.faulty = faulty_leaf;
      readClocks(&s, *next);
      wrap(*next, model);
      m.next = next.release();
    }
    if (delay) {
      out.moves.emplace_back();
      Move& m = out.moves.back();
      m.label = delayLabel(mStep);
      std::unique_ptr<TimedState> next(new TimedState(delayed(s)));
      wrap(*next, s.model()->copy());
      m.next = next.release();
    }
    global_prune = global_error = false;
    faulty_leaf = nullptr;
  }

  // Why the exploration cannot go on soundly; empty while it can.
  const std::string& problem() const { return mProblem; }

 private:
  void collect(Component* c, bool& constrained) {
    if (c->isCompound()) {
      Compound* k = static_cast<Compound*>(c);
      for (int i = 0; i < k->mComponents.count(); ++i) collect(k->mComponents[i], constrained);
      return;
    }
    if (!c->isAtom()) return;
    Atom* a = static_cast<Atom*>(c);
    mAtoms.push_back(a);
    if (a->mConstraints.count() > 0) constrained = true;
    for (int i = 0; i < a->mPorts.count(); ++i)
      if (a->mPorts[i]->constraint() != nullptr) constrained = true;
    for (int i = 0; i < a->mClocks.count(); ++i) {
      Clock* clk = a->mClocks[i];
      if (mSlotOf.count(clk) != 0) continue;
      std::string name = a->name() != nullptr ? a->name() : "";
      name += '.';
      name += clk->name() != nullptr ? clk->name() : std::to_string(i);
      // The clocks' text is split at blanks and at '=': names keep neither.
      for (char& ch : name)
        if (ch == ' ' || ch == '=' || ch == '\n' || ch == '\r' || ch == '\t') ch = '_';
      mSlotOf[clk] = mSlots.size();
      mSlots.push_back(ClockSlot{clk, name});
    }
  }

  // The first step past the bound: every value from there on compares alike.
  int64_t pastBound(size_t i) const {
    const long long b = mSlots[i].bound;
    return b < 0 ? 0 : b / mStep + 1;
  }

  void note(const Atom* a, const Constraint* c) {
    if (c == nullptr) return;
    long long b = -1;
    for (unsigned j = 0; j < c->size(); ++j) {
      const Interval in = (*c)[j];
      for (QUN::Time t : {in.low(), in.high()})
        if (t != QUN::Time::MIN && t != QUN::Time::MAX && t.value() > b) b = t.value();
    }
    if (b < 0) return;
    auto it = mSlotOf.find(c->clock());
    if (it == mSlotOf.end()) {
      if (mProblem.empty())
        mProblem = std::string("a timing constraint of atom '") +
                   (a->name() != nullptr ? a->name() : "") +
                   "' is measured on no clock of an atom; timed exploration follows the "
                   "atoms' own clocks only";
      return;
    }
    ClockSlot& slot = mSlots[it->second];
    if (b <= slot.bound) return;
    if (slot.merged && mProblem.empty() && b / mStep + 1 > pastBound(it->second))
      mProblem = "the largest bound of clock '" + slot.name + "' grew to " +
                 std::to_string(b) + "us after values past its old bound " +
                 std::to_string(slot.bound < 0 ? 0 : slot.bound) +
                 "us were merged; give its atom that constraint from its initialisation on";
    slot.bound = b;
  }

  void learnBounds() {
    for (const Atom* a : mAtoms) {
      for (int i = 0; i < a->mConstraints.count(); ++i) note(a, a->mConstraints[i]);
      for (int i = 0; i < a->mPorts.count(); ++i) note(a, a->mPorts[i]->constraint());
    }
  }

  void restore(const TimedState& s) {
    mSched.mSystem->setState(s.model());
    for (size_t i = 0; i < mSlots.size(); ++i) {
      Clock* c = mSlots[i].clock;
      if (s.stopped[i] && !c->isStopped()) c->stop();
      if (!s.stopped[i] && c->isStopped()) c->go();
      c->setTime(QUN::Time(static_cast<long long>(s.value[i] * mStep)));
    }
  }

  // The run loop's first filtering at the date of the state.
  void evaluate() {
    Connector* legal = mSched.mSystem->activate(false);
    mView.initialize(legal, mSched.mSystem->internals());
    mView.unmarkAll();
    mWait.setLow(NOW);
    mWait.setHigh(QUN::Time::MAX);
    mSemantics.filter(mView, mWait);
  }

  // The clocks after an execution from `from` (null: the initial state).
  void readClocks(const TimedState* from, TimedState& s) {
    s.value.assign(mSlots.size(), 0);
    s.above.assign(mSlots.size(), 0);
    s.stopped.assign(mSlots.size(), 0);
    for (size_t i = 0; i < mSlots.size(); ++i) {
      Clock* c = mSlots[i].clock;
      const long long t = c->time().value();
      s.stopped[i] = c->isStopped();
      // A value past the bound that the step left alone stays where it was.
      if (from != nullptr && from->above[i] && t == from->value[i] * mStep) {
        s.value[i] = from->value[i];
        s.above[i] = 1;
        continue;
      }
      long long v = t < 0 ? 0 : t / mStep;
      if (v > pastBound(i)) {
        s.value[i] = pastBound(i) + 1;
        s.above[i] = 1;
        mSlots[i].merged = true;
      } else {
        s.value[i] = v;
      }
    }
  }

  TimedState delayed(const TimedState& s) {
    TimedState d;
    d.value = s.value;
    d.above = s.above;
    d.stopped = s.stopped;
    for (size_t i = 0; i < mSlots.size(); ++i) {
      if (d.stopped[i] || d.above[i]) continue;
      if (d.value[i] < pastBound(i)) {
        ++d.value[i];
      } else {
        d.value[i] = pastBound(i) + 1;
        d.above[i] = 1;
        mSlots[i].merged = true;
      }
    }
    return d;
  }

  // " @ P1.x=3 P2.x=>5": after the model's text; a stopped clock shows ':' for '='.
  void wrap(TimedState& s, Node* model) {
    std::string text = " @";
    for (size_t i = 0; i < mSlots.size(); ++i) {
      text += ' ';
      text += mSlots[i].name;
      text += s.stopped[i] ? ':' : '=';
      if (s.above[i]) text += '>';
      text += std::to_string(s.value[i]);
    }
    Nonleaf* n = new Nonleaf(2);
    n->setChild(model, 0);
    n->setChild(nullptr, 1);
    s.tree = n;
    n->setChild(new Leaf(new Atomleaf(const_cast<char*>(text.c_str()))), 1);
  }

  Scheduler& mSched;
  long long mStep;
  SimuClock mSimu;
  LogicalClock mLogical;
  StandardSemantics mSemantics;
  Executables mView;
  Interval mWait;
  std::vector<Atom*> mAtoms;
  std::vector<ClockSlot> mSlots;
  std::unordered_map<const GenericClock*, size_t> mSlotOf;
  std::string mProblem;
};

// What both traversals share.
struct Run {
  Run(Scheduler& s, TimedModel& m) : sched(s), model(m), writer(s), progress(s, counters, writer) {}

  void start() {
    writer.placeholder();
    counters.restart();
    progress.start();
  }

  // The number of `state`'s text, entering it when new; counts the transition.
  // Numbers the state; the transition is counted with its records, by the caller.
  uint32_t enter(TimedState* state, bool& isNew) {
    const uint32_t number = store.enter(state->tree, counters.totalNodes, isNew);
    if (isNew) state->index = number;
    return number;
  }

  // The record of a state from which time cannot pass and nothing can run on the grid.
  void urgencyRecord(uint32_t number, const path_list* path) {
    FILE* f = sched.deadlock_states;
    if (!writer.enabled() || f == nullptr) return;
    if (path == nullptr) {
      std::fprintf(f, "%u :: urgency violated\n", static_cast<unsigned>(number));
      return;
    }
    std::fprintf(f, "%u || ", static_cast<unsigned>(number));
    print_path_to_file(f, path, "urgency violated", nullptr);
  }

  bool stoppedByModel() {
    if (model.problem().empty()) return false;
    if (!mReported) {
      std::fflush(stdout);
      std::fprintf(stderr, "qun: timed exploration stopped: %s\n", model.problem().c_str());
      mReported = true;
    }
    return true;
  }

  void ended() {
    sched.mEnding = progress.endingStatus();
    if (!model.problem().empty() && sched.mEnding == Scheduler::ENDED_NORMALLY)
      sched.mEnding = Scheduler::ENDED_BOUND_GREW;
  }

  Scheduler& sched;
  TimedModel& model;
  StateStore store;
  Counters counters;
  RecordWriter writer;
  ProgressMonitor progress;
  bool mReported = false;
};

void breadthFirst(Scheduler& s, TimedModel& model) {
  Run x(s, model);
  std::deque<TimedState*> queue;
  TimedState* errorState = nullptr;
  TimedState* present = nullptr;
  try {
    TimedState* initial = model.initialState();
    bool isNew = false;
    x.store.enter(initial->tree, 0, isNew);
    queue.push_back(initial);
    x.start();
    while (!queue.empty() && !global_error) {
      if (!x.progress.next(queue.size())) break;
      present = queue.front();
      queue.pop_front();
      x.writer.stateRecord(present->index, present->tree);
      Expansion ex;
      model.expand(*present, ex);
      if (x.stoppedByModel()) break;
      if (ex.ending != Ending::NONE) {
        if (ex.ending == Ending::DEADLOCK)
          x.writer.breadthFirstDeadlock(present->index);
        else
          x.urgencyRecord(present->index, nullptr);
        ++x.counters.total_deadlock;
      }
      for (Move& m : ex.moves) {
        if (m.error) {
          errorState = m.next;
          m.next = nullptr;
          global_error = true;
          faulty_leaf = m.faulty;
          break;
        }
        if (x.counters.full()) {
          x.progress.stopOutOfNumbers();
          break;
        }
        bool isNew = false;
        const uint32_t number = x.enter(m.next, isNew);
        const bool pruned = isNew && m.prune;
        if (pruned) faulty_leaf = m.faulty;
        x.writer.successorRecords(present->index, m.label, number, nullptr,
                                  pruned ? m.next->tree : nullptr, nullptr);
        faulty_leaf = nullptr;
        x.counters.counted(isNew, pruned);
        if (!isNew || pruned) continue;
        queue.push_back(m.next);
        m.next = nullptr;
      }
      delete present;
      present = nullptr;
    }
  } catch (const std::bad_alloc&) {
    x.progress.stopOutOfMemory();
  }
  x.progress.summary(queue.size(), x.store.size());
  if (global_error) {
    std::printf("Exploration was interrupted because an error state was encountered!\n");
    x.progress.faultyAtom();
  }
  delete present;
  const bool stopped =
      x.progress.stopped() != ProgressMonitor::NOT_STOPPED || !model.problem().empty();
  for (TimedState* q : queue) {
    if (stopped) x.writer.stateRecord(q->index, q->tree);
    delete q;
  }
  delete errorState;
  faulty_leaf = nullptr;
  x.writer.header(x.counters);
  x.ended();
}

// Depth-first: the transitions of a state are made when it is numbered and wait on the stack
// with it; the last one is taken first.
struct Pending {
  TimedState* from;
  Expansion* moves;  // shared by the records of `from`; null for an ending marker
  int k;             // the move, or the ending
};

class DepthFirst {
 public:
  DepthFirst(Scheduler& s, TimedModel& m) : x(s, m) {}
  void run();

 private:
  int push(TimedState* state);
  void take(const Pending& r);
  void release(const Pending& r);
  void finish();

  Run x;
  std::deque<Pending> mStack;
  path_list mPath;
  std::vector<TimedState*> mKeep;  // the error state, which faulty_leaf points into
  std::string mLastLabel;
  std::unordered_map<TimedState*, Expansion*> mExpansions;
};

void DepthFirst::run() {
  try {
    TimedState* initial = x.model.initialState();
    bool isNew = false;
    x.store.enter(initial->tree, 0, isNew);
    x.writer.stateRecord(0, initial->tree);
    if (global_error) {
      mKeep.push_back(initial);
    } else {
      int pushed = 0;
      try {
        pushed = push(initial);
      } catch (const std::bad_alloc&) {
        delete initial;
        throw;
      }
      if (pushed == 0) delete initial;
    }
    x.start();
    while (!mStack.empty() && !global_error && !x.stoppedByModel()) {
      if (!x.progress.next(mStack.size())) break;
      Pending r = mStack.back();
      mStack.pop_back();
      mPath.push_front(path_desc(r.from->index, 0));
      take(r);
      if (global_error || x.progress.stopped() != ProgressMonitor::NOT_STOPPED) {
        release(r);
        break;
      }
      // Drops the path entries whose transitions are all taken.
      while (!mPath.empty() && mPath.front().count == 0) {
        mPath.pop_front();
        if (mPath.empty()) break;
        if (mPath.front().count > 0) --mPath.front().count;
      }
      release(r);
    }
  } catch (const std::bad_alloc&) {
    x.progress.stopOutOfMemory();
  }
  finish();
}

int DepthFirst::push(TimedState* state) {
  std::unique_ptr<Expansion> ex(new Expansion);
  x.model.expand(*state, *ex);
  if (!x.model.problem().empty()) return 0;
  if (ex->ending != Ending::NONE) {
    mStack.push_back({state, nullptr, static_cast<int>(ex->ending)});
    state->refs = 1;
    return 1;
  }
  const int n = static_cast<int>(ex->moves.size());
  if (n == 0) return 0;
  mExpansions[state] = ex.get();
  const size_t before = mStack.size();
  try {
    for (int k = 0; k < n; ++k) mStack.push_back({state, ex.get(), k});
  } catch (const std::bad_alloc&) {
    // Memory ran out: the caller still owns the state, and nothing refers to it.
    mStack.resize(before);
    mExpansions.erase(state);
    throw;
  }
  ex.release();
  state->refs = n;
  return n;
}

void DepthFirst::release(const Pending& r) {
  if (--r.from->refs > 0) return;
  auto it = mExpansions.find(r.from);
  if (it != mExpansions.end()) {
    delete it->second;
    mExpansions.erase(it);
  }
  if (global_error && leafIn(r.from->tree, faulty_leaf))
    mKeep.push_back(r.from);
  else
    delete r.from;
}

void DepthFirst::take(const Pending& r) {
  const uint32_t from = r.from->index;
  if (r.moves == nullptr) {
    if (r.k == static_cast<int>(Ending::DEADLOCK))
      x.writer.depthFirstDeadlock(from, mPath);
    else
      x.urgencyRecord(from, &mPath);
    ++x.counters.total_deadlock;
    return;
  }
  Move& m = r.moves->moves[r.k];
  if (x.counters.full()) {
    x.progress.stopOutOfNumbers();
    return;
  }
  mLastLabel = m.label;
  bool isNew = false;
  const uint32_t number = x.enter(m.next, isNew);
  const bool pruned = isNew && m.prune && !m.error;
  if (pruned) faulty_leaf = m.faulty;
  x.writer.successorRecords(from, m.label, number, isNew ? m.next->tree : nullptr,
                            pruned ? m.next->tree : nullptr, &mPath);
  faulty_leaf = nullptr;
  x.counters.counted(isNew, pruned);
  if (!isNew) return;
  TimedState* next = m.next;
  m.next = nullptr;
  if (m.error) {
    global_error = true;
    faulty_leaf = m.faulty;
    mKeep.push_back(next);
    return;
  }
  if (pruned) {
    delete next;
    return;
  }
  int pushed = 0;
  try {
    pushed = push(next);
  } catch (const std::bad_alloc&) {
    delete next;
    throw;
  }
  mPath.front().count += static_cast<uint64_t>(pushed);
  if (pushed == 0) delete next;
}

void DepthFirst::finish() {
  x.progress.summary(mStack.size(), x.store.size());
  if (global_error) {
    std::printf("Exploration was interrupted because an error state was encountered!\n");
    std::printf("Path size : %zu\n", mPath.size());
    std::printf("Error path is:\n");
    for (auto it = mPath.rbegin(); it != mPath.rend(); ++it)
      std::printf("%u, ", static_cast<unsigned>(it->state));
    std::printf(":: %s\n", mLastLabel.c_str());
    x.progress.faultyAtom();
  }
  while (!mStack.empty()) {
    Pending r = mStack.back();
    mStack.pop_back();
    release(r);
  }
  for (TimedState* s : mKeep) delete s;
  mKeep.clear();
  mPath.clear();
  faulty_leaf = nullptr;
  x.writer.header(x.counters);
  x.ended();
}

}  // namespace

void runTimedExploration(Scheduler& s) {
  TimedModel model(s, s.mTimeStep);
  if (!model.initialize()) {
    std::fprintf(stderr,
                 "qun: the model has neither clock nor timing constraint: --time-step is "
                 "ignored and the exploration is untimed\n");
    if (s.traverse() == Scheduler::TRAVERSE_DFS)
      s.run_dfs_exploration();
    else
      s.run_bfs_exploration();
    return;
  }
  if (s.traverse() == Scheduler::TRAVERSE_DFS) {
    DepthFirst(s, model).run();
  } else {
    breadthFirst(s, model);
  }
}

}  // namespace explore

// The state-space exploration drivers, depth-first and breadth-first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "internal/expansion-step.hpp"
#include "internal/explore-output.hpp"
#include "internal/state-store.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "states.hpp"

using explore::Counters;
using explore::ExpansionStep;
using explore::Held;
using explore::ProgressMonitor;
using explore::RecordWriter;
using explore::StateStore;
using explore::Successor;
using explore::deleteSnapshot;
using explore::explorable;
using explore::leafIn;

namespace {

// What both traversals share: the seen-state store, the counters, the record writer, the
// progress monitor and the expansion step, each a piece of its own.
struct Exploration {
  explicit Exploration(Scheduler& s)
      : sched(s), writer(s), progress(s, counters, writer), step(s, already_seen_states, counters) {}

  void start() {
    writer.placeholder();
    counters.restart();
    progress.start();
  }
  // After the summary and the header: the exit status of an early ending.
  void ended() { sched.mEnding = progress.endingStatus(); }

  Scheduler& sched;
  StateStore already_seen_states;
  Counters counters;
  RecordWriter writer;
  ProgressMonitor progress;
  ExpansionStep step;
  uint32_t currNodePos = 0;
};

// True when a port of `c` is one exported by a connector below it: executing `c` then
// executes that connector's current list too.
bool overExportedPorts(Connector* c) {
  for (int i = 0; i < c->ports().count(); ++i)
    if (c->ports()[i]->connHolder() != nullptr) return true;
  return false;
}

// Drops the path entries whose transitions are all taken, counting each as one taken
// transition of the entry before it.
void unwind(path_list& path) {
  while (!path.empty() && path.front().count == 0) {
    path.pop_front();
    if (path.empty()) break;
    if (path.front().count > 0) --path.front().count;
  }
}

// Breadth-first: states wait in a queue, packed; the tree is rebuilt when the state is
// expanded, and its state record written then.
class BreadthFirstSearch {
 public:
  explicit BreadthFirstSearch(Scheduler& s) : x(s) {}
  void run();

 private:
  void expand(Node* presentState);
  // The same for a state held by its entry, without a tree.
  void expandEntry(uint32_t number, uint32_t entry);
  // The successor of the state expanded that the step keeps; false at an error state or when
  // the numbers ran out.
  bool takeSuccessor();
  void finish();

  Exploration x;
  std::deque<Held> mQueue;  // stateTraversalList
  Node* mErrorState = nullptr;
  // The state being expanded, while it is, and whether its state record is written.
  Node* mPresent = nullptr;
  bool mPresentRecorded = false;
  // The same for a state under expansion that is held by its entry.
  bool mPresentByEntry = false;
  uint32_t mPresentNumber = 0, mPresentEntry = 0;
  // A new state that memory did not let into the queue: the last one numbered.
  Node* mUnqueued = nullptr;
  // The same for such a state held by its entry: its tree is made once the reserve is back.
  bool mUnqueuedByIds = false;
  uint32_t mUnqueuedNumber = 0, mUnqueuedEntry = 0;
};

void BreadthFirstSearch::run() {
  try {
    Node* initial = x.step.initialState();
    mQueue.emplace_back();
    mQueue.back().tree = initial;
    x.start();

    while (!mQueue.empty() && !global_error) {
      if (!x.progress.next(mQueue.size())) break;
      if (mQueue.front().byIds) {
        const uint32_t number = mQueue.front().index, entry = mQueue.front().entry;
        mQueue.pop_front();
        mPresentByEntry = true;
        mPresentRecorded = false;
        mPresentNumber = number;
        mPresentEntry = entry;
        expandEntry(number, entry);
        mPresentByEntry = false;
        continue;
      }
      mPresent = mQueue.front().unpacked(x.already_seen_states);
      mPresentRecorded = false;
      mQueue.pop_front();
      expand(mPresent);
      delete mPresent;
      mPresent = nullptr;
    }
  } catch (const std::bad_alloc&) {
    x.progress.stopOutOfMemory();
  }
  finish();
}

void BreadthFirstSearch::expand(Node* presentState) {
  x.currNodePos = presentState->getIndex();
  Connector* legal = x.step.restoreAndActivate(presentState);
  x.writer.stateRecord(x.currNodePos, presentState);
  mPresentRecorded = true;
  if (legal == nullptr) {
    x.writer.breadthFirstDeadlock(x.currNodePos);
    ++x.counters.total_deadlock;
    return;
  }
  x.step.forEachExecution(presentState, legal, [this](Connector*) { return takeSuccessor(); });
}

void BreadthFirstSearch::expandEntry(uint32_t number, uint32_t entry) {
  x.currNodePos = number;
  x.step.restoreEntry(entry);
  Connector* legal = x.step.activate();
  if (x.writer.enabled() &&
      !x.writer.stateRecord(number, x.already_seen_states, x.step.entryIds()))
    x.writer.stateRecord(number, x.step.recordTree());
  mPresentRecorded = true;
  if (legal == nullptr) {
    x.writer.breadthFirstDeadlock(number);
    ++x.counters.total_deadlock;
    return;
  }
  x.step.forEachExecutionFrom(entry, legal, [this](Connector*) { return takeSuccessor(); });
}

bool BreadthFirstSearch::takeSuccessor() {
  if (global_error) {
    // Neither numbered nor recorded; faulty_leaf points into it until the report.
    mErrorState = x.step.successorTree();
    return false;
  }
  // A successor seen before comes without a tree.
  const Successor next = x.step.identifyPending();
  if (next.unnumbered) {
    x.progress.stopOutOfNumbers();
    return false;
  }
  Node* nextState = next.state;
  try {
    // The label is only made for a file that records it.
    if (x.writer.enabled())
      x.writer.successorRecords(x.currNodePos, x.step.label(), next.number, nullptr,
                                next.pruned ? nextState : nullptr, nullptr, x.step.labelPlain());
  } catch (const std::bad_alloc&) {
    if (nextState != nullptr) deleteSnapshot(nextState);
    throw;
  }
  x.counters.counted(next.isNew, next.pruned);
  if (next.pruned) {
    deleteSnapshot(nextState);
  } else if (next.isNew) {
    try {
      mQueue.emplace_back();
    } catch (const std::bad_alloc&) {
      mUnqueued = nextState;
      mUnqueuedByIds = nextState == nullptr;
      mUnqueuedNumber = next.number;
      mUnqueuedEntry = x.already_seen_states.newestEntry();
      throw;
    }
    Held& queued = mQueue.back();
    queued.tree = nextState;
    queued.index = next.number;
    queued.entry = x.already_seen_states.newestEntry();
    queued.byIds = nextState == nullptr;
    queued.pack(x.already_seen_states);
  }
  return true;
}

void BreadthFirstSearch::finish() {
  x.progress.summary(mQueue.size(), x.counters.totalNodes);
  if (global_error) {
    std::printf("Exploration was interrupted because an error state was encountered!\n");
    x.progress.faultyAtom();
  }
  // Stopped early: the states found but not expanded keep their texts, in order of number,
  // the one under expansion first. Each is rebuilt and dropped in turn, so that an ending
  // short of memory needs little.
  const bool stopped = x.progress.stopped() != ProgressMonitor::NOT_STOPPED;
  try {
    if (mPresent != nullptr && !mPresentRecorded && stopped)
      x.writer.stateRecord(mPresent->getIndex(), mPresent);
    if (mPresent != nullptr) deleteSnapshot(mPresent);
    mPresent = nullptr;
    if (mPresentByEntry && !mPresentRecorded && stopped) {
      Node* present = x.already_seen_states.treeOf(mPresentEntry);
      present->setIndex(mPresentNumber);
      x.writer.stateRecord(mPresentNumber, present);
      deleteSnapshot(present);
    }
    mPresentByEntry = false;
    while (!mQueue.empty()) {
      Held& q = mQueue.front();
      if (stopped) x.writer.stateRecord(q.index, q.unpacked(x.already_seen_states));
      delete q.tree;
      mQueue.pop_front();
    }
  } catch (const std::bad_alloc&) {
    // The reserve is gone too: the states left cannot be listed.
    x.progress.stopOutOfMemory();
    mQueue.clear();
  }
  if (mUnqueuedByIds) {
    try {
      mUnqueued = x.already_seen_states.treeOf(mUnqueuedEntry);
      mUnqueued->setIndex(mUnqueuedNumber);
    } catch (const std::bad_alloc&) {
      mUnqueued = nullptr;
    }
  }
  if (mUnqueued != nullptr) {
    x.writer.stateRecord(mUnqueued->getIndex(), mUnqueued);
    deleteSnapshot(mUnqueued);
    mUnqueued = nullptr;
  }
  delete mErrorState;
  faulty_leaf = nullptr;
  x.writer.header(x.counters);
  x.ended();
}

// A pending depth-first transition: its source state, the connector and what a copy of the
// connector's feasible interaction holds (its port set, its successor in the list and a copy
// of its constraint); the copy itself is made again when the record is taken. Most
// interactions are the table's own, of that connector, alone in their list and
// unconstrained: the record then points to it; otherwise it points to the fields kept aside,
// marked by the low bit. A deadlock marker points to nothing.
struct Aside {
  Connector* trans;
  bool hasInter;
  BitVector synced;
  Interaction* next;
  Constraint* constraint;
};

struct Pending {
  Held* from;
  uintptr_t what;  // Interaction*, Aside* | 1, or 0

  bool marker() const { return what == 0; }
  bool aside() const { return (what & 1) != 0; }
  Aside* kept() const { return reinterpret_cast<Aside*>(what & ~uintptr_t(1)); }
  Interaction* canonical() const { return reinterpret_cast<Interaction*>(what); }
  Connector* trans() const { return aside() ? kept()->trans : canonical()->mConnector; }
};

// The record of `c`'s feasible interaction in the state `from`.
Pending recordOf(Held* from, Connector* c) {
  Pending r{from, 0};
  Interaction* inter = c->feasibleInter();
  if (inter != nullptr && inter->mConnector == c && inter->mNext == nullptr &&
      inter->mConstraint == nullptr && Interaction::Create(c, inter->mSynced) == inter) {
    r.what = reinterpret_cast<uintptr_t>(inter);
    return r;
  }
  Aside* aside = new Aside{c, inter != nullptr, BitVector(), nullptr, nullptr};
  if (inter != nullptr) {
    aside->synced = inter->mSynced;
    aside->next = inter->mNext;
    if (inter->mConstraint != nullptr) aside->constraint = new Constraint(*inter->mConstraint);
  }
  r.what = reinterpret_cast<uintptr_t>(aside) | 1;
  return r;
}

// Depth-first: a stack of pending transitions; a state stays while records start from it,
// and its state record is written when it is first numbered.
class DepthFirstSearch {
 public:
  explicit DepthFirstSearch(Scheduler& s) : x(s), mCopy(nullptr, BitVector()) {
    mLive.reserve(LIVE + 1);
    const char* v = std::getenv("QUN_AHEAD");
    if (v == nullptr || *v == '\0' || std::strcmp(v, "auto") == 0) return;
    if (std::strcmp(v, "always") == 0)
      mAheadFrom = 0;
    else if (std::strcmp(v, "never") == 0)
      mAheadFrom = UINT32_MAX;
    else
      std::fprintf(stderr, "WARNING: QUN_AHEAD=%s is none of auto, always, never: ignored\n", v);
  }
  void run();

 private:
  // The states used last keep their trees (the search often comes back to them soon).
  static const size_t LIVE = 16;

  void makeCurrent(Held* h);
  void drop(Held* h);
  // A tree that nothing refers to any more.
  void release(Node* state);
  // Pushes the records of state `number` and returns how many were pushed (a deadlock marker
  // counts). A null `state` is held by its entry.
  int pushRecords(Node* state, uint32_t number, bool stopOnError);
  void takeDeadlock();
  void takeTransition(const Pending& record);
  // Executes the record's transition from its state `from`; the step keeps the successor.
  // With `ahead`, executes it as ExpansionStep::executeAhead does, the successor given there:
  // only for a record of the table's own interaction from a state held by its entry, which
  // keeps nothing aside. False when executeAhead gives nothing.
  bool execute(const Pending& record, Held* from, ExpansionStep::Ahead* ahead = nullptr);
  // True when the record may be executed ahead of its turn.
  static bool aheadable(const Pending& record) {
    return !record.marker() && !record.aside() && record.from->byIds;
  }
  // Takes the successor of `record` as a vector, executed ahead or now; false when it is
  // not to be taken so.
  bool takeQueued(const Pending& record, Successor& next);
  void reportError() const;
  void finish();

  Exploration x;
  // The pending records, 8 bytes each (Pending::what), stacked in groups: the records of a
  // state lie together, above those of the states before it on the path, so each group's
  // source is one frame of mFrames, the topmost live frame owning the topmost record. A frame
  // whose records are all taken is dropped (refs below 0) and popped once nothing lies above
  // it; frames never move, so Held pointers into them stay valid.
  std::deque<uintptr_t> mRecords;  // stateTransTraversalList
  std::deque<Held> mFrames;
  void popDropped() {
    while (!mFrames.empty() && mFrames.back().refs < 0) mFrames.pop_back();
  }
  path_list mPath;             // currentPath
  // Trees that no record keeps but that the error report may still read.
  std::vector<Node*> mKeep;
  // The states that keep their trees, newest first; the others wait packed.
  std::vector<Held*> mLive;
  // The state whose activation the connectors' feasible lists hold.
  uint32_t mActivatedFor = 0;
  // The source of the record taken last, while it is worked on.
  Held* mPresent = nullptr;
  // The state whose tree (the same object) the model was last given or snapshotted in.
  Held* mModelIn = nullptr;
  // The interaction a record runs, installed on its connector while it executes.
  Interaction mCopy;
  // Records executed ahead of their turn, their successors as vectors: the one taken now
  // and, in the order they come, up to two of those on top of the stack, so that each
  // successor's slot loads during one execution and its entry during the next. Pushing
  // records makes the queue stale: others are then on top.
  struct Queued {
    uintptr_t what = 0;
    Held* from = nullptr;
    ExpansionStep::Ahead v;
    std::vector<uint64_t> key;
    uint64_t run = 0;     // mRuns just after its execution
    bool asked = false;   // its entry was prefetched
    bool maySee = true;   // the slots did not show it new
  };
  static const size_t QUEUE = 3;
  // States numbered from which records are executed ahead: executing ahead costs more than
  // it saves until the slots (8 bytes, at most 3 in 4 used) outgrow a last-level cache of
  // some 32 MB. QUN_AHEAD=always or never sets it.
  uint32_t mAheadFrom = uint32_t(1) << 21;
  Queued mQueue[QUEUE];
  size_t mHead = 0, mQueued = 0;
  Queued& queued(size_t i) { return mQueue[(mHead + i) % QUEUE]; }
  // Executions so far: the model is in a queued successor's state while nothing ran since.
  uint64_t mRuns = 0;
  // Executes `record` ahead into `q`; false when it is not to be executed ahead or gave
  // nothing.
  bool executeInto(const Pending& record, Queued& q);
  // The record at `depth` on the stack (0 the top) with its frame; false past the bottom.
  bool recordAt(size_t depth, Pending& record);
  // Reads the slot of a queued successor and prefetches the entry it points to.
  void ask(Queued& q);
};

void DepthFirstSearch::run() {
  try {
    Node* initial = x.step.initialState();
    x.writer.stateRecord(0, initial);
    // Counted once recorded.
    x.start();
    if (pushRecords(initial, 0, false) == 0) release(initial);  // every connector dominated

    while (!mRecords.empty() && !global_error) {
      mPresent = nullptr;
      if (!x.progress.next(mRecords.size())) break;

      const Pending record{&mFrames.back(), mRecords.back()};
      mRecords.pop_back();
      mPresent = record.from;
      x.currNodePos = mPresent->index;
      mPath.push_front(path_desc(x.currNodePos, 0));
      --mPresent->refs;
      if (record.marker()) {
        takeDeadlock();
        continue;
      }
      takeTransition(record);
      if (global_error || x.progress.stopped() != ProgressMonitor::NOT_STOPPED) break;
      unwind(mPath);
      if (mPresent->refs == 0) drop(mPresent);
      mPresent = nullptr;
      popDropped();
    }
  } catch (const std::bad_alloc&) {
    x.progress.stopOutOfMemory();
  }
  finish();
}

void DepthFirstSearch::makeCurrent(Held* h) {
  if (!mLive.empty() && mLive.front() == h) return;
  auto at = std::find(mLive.begin(), mLive.end(), h);
  if (at != mLive.end()) mLive.erase(at);
  mLive.insert(mLive.begin(), h);
  if (mLive.size() > LIVE) {
    if (mLive.back() == mModelIn) mModelIn = nullptr;
    mLive.back()->pack(x.already_seen_states);
    mLive.pop_back();
  }
}

void DepthFirstSearch::drop(Held* h) {
  if (h == mModelIn) mModelIn = nullptr;
  auto at = std::find(mLive.begin(), mLive.end(), h);
  if (at != mLive.end()) mLive.erase(at);
  delete h->tree;
  h->tree = nullptr;
  h->packed.reset();
  h->refs = -1;
}

void DepthFirstSearch::release(Node* state) {
  if (global_error && leafIn(state, faulty_leaf)) {
    mKeep.push_back(state);
    return;
  }
  deleteSnapshot(state);
}

int DepthFirstSearch::pushRecords(Node* state, uint32_t number, bool stopOnError) {
  Connector* legal = x.step.activate();
  mActivatedFor = number;
  mFrames.emplace_back();
  Held* h = &mFrames.back();
  h->tree = state;
  h->index = number;
  h->entry = x.already_seen_states.newestEntry();
  h->byIds = state == nullptr;
  mQueued = 0;
  if (legal == nullptr) {
    h->refs = 1;
    mRecords.push_back(0);
    makeCurrent(h);
    return 1;
  }
  int pushed = 0;
  for (Connector* c = legal; c != nullptr; c = c->next()) {
    if (explorable(c)) {
      mRecords.push_back(recordOf(h, c).what);
      ++h->refs;
      ++pushed;
    }
    if (stopOnError && global_error) break;
  }
  if (pushed == 0) {
    h->tree = nullptr;
    mFrames.pop_back();
  } else {
    makeCurrent(h);
    mModelIn = h;
  }
  return pushed;
}

void DepthFirstSearch::takeDeadlock() {
  x.writer.depthFirstDeadlock(x.currNodePos, mPath);
  ++x.counters.total_deadlock;
  Node* tree = mPresent->tree;
  mPresent->tree = nullptr;
  drop(mPresent);
  if (tree != nullptr) release(tree);
  mPresent = nullptr;
  popDropped();
  unwind(mPath);
}

bool DepthFirstSearch::execute(const Pending& record, Held* from, ExpansionStep::Ahead* ahead) {
  makeCurrent(from);
  if (from->byIds) {
    x.step.restoreEntry(from->entry);
  } else {
    Node* tree = from->unpacked(x.already_seen_states);
    if (from == mModelIn)
      x.step.restoreSource(tree);
    else
      x.step.restore(tree);
  }
  mModelIn = from;
  Connector* chosen = record.trans();
  // The record keeps this connector's interaction only; connectors below it execute their
  // current lists, which must be those of this state.
  if (mActivatedFor != from->index && overExportedPorts(chosen)) {
    x.step.activate();
    mActivatedFor = from->index;
  }
  // One copy serves every transition, made afresh from the record: a copy of its own for
  // each would allocate its inhibitor array every time. Exploration registers no priority,
  // so nothing adds inhibitors to it.
  Interaction& copy = mCopy;
  copy.mConnector = chosen;
  copy.mSynced = record.aside() ? record.kept()->synced : record.canonical()->mSynced;
  copy.mNext = nullptr;
  copy.mConstraint = nullptr;
  copy.mMark = 0;
  copy.mDominated = false;
  bool hasInter = true;
  if (record.aside()) {
    Aside* aside = record.kept();
    hasInter = aside->hasInter;
    copy.mNext = aside->next;
    copy.mConstraint = aside->constraint;  // the copy owns it now
    delete aside;
  }
  // What the copy holds goes with this call, also when memory runs out in it. The list it
  // stood in for comes back, so that a transition taken from its memo leaves the connector's
  // evaluation valid; one that executes invalidates it in the step.
  struct Installed {
    Connector* c;
    Interaction& copy;
    Interaction* held;
    ~Installed() {
      c->setFeasibleInter(held);
      delete copy.mConstraint;
      copy.mConstraint = nullptr;
    }
  } installed{chosen, copy, chosen->feasibleInter()};
  chosen->setFeasibleInter(hasInter ? &copy : nullptr);
  ++mRuns;
  if (ahead != nullptr) return x.step.executeAhead(chosen, *ahead);
  x.step.executeOnly(chosen, true);
  return true;
}

bool DepthFirstSearch::executeInto(const Pending& record, Queued& q) {
  if (!aheadable(record) || !execute(record, record.from, &q.v)) return false;
  q.key.assign(q.v.key, q.v.key + q.v.words);
  q.v.key = q.key.data();
  q.what = record.what;
  q.from = record.from;
  q.run = mRuns;
  q.asked = false;
  q.maySee = true;
  return true;
}

bool DepthFirstSearch::recordAt(size_t depth, Pending& record) {
  if (depth >= mRecords.size()) return false;
  // The topmost live frame owns the top `refs` records, the next live one below the next.
  // Frames dropped under a live one stay until it goes: past a few, the record waits.
  size_t f = mFrames.size();
  for (size_t seen = 0;; ++seen) {
    if (f == 0 || seen == 4) return false;
    const Held& h = mFrames[--f];
    if (h.refs <= 0) continue;
    if (depth < static_cast<size_t>(h.refs)) break;
    depth -= static_cast<size_t>(h.refs);
  }
  record = Pending{&mFrames[f], mRecords[mRecords.size() - 1 - depth]};
  return true;
}

void DepthFirstSearch::ask(Queued& q) {
  q.maySee = x.already_seen_states.prefetchEntryOrNew(q.v.hash);
  q.asked = true;
}

bool DepthFirstSearch::takeQueued(const Pending& record, Successor& next) {
  Queued* cur = nullptr;
  if (mQueued != 0 && queued(0).what == record.what && queued(0).from == record.from) {
    // Stays in place: at most QUEUE - 1 are queued after it while it is used.
    cur = &queued(0);
    mHead = (mHead + 1) % QUEUE;
    --mQueued;
  } else {
    mQueued = 0;
    cur = &mQueue[(mHead + QUEUE - 1) % QUEUE];
    if (!executeInto(record, *cur)) return false;
  }
  // One more is executed unless one of those queued is known new: the search then goes on
  // from that one, and what follows it waits.
  bool extend = (!cur->asked || cur->maySee) && mQueued < QUEUE - 1;
  for (size_t i = 0; extend && i < mQueued; ++i) extend = !queued(i).asked || queued(i).maySee;
  Pending ahead;
  if (extend && recordAt(mQueued, ahead) && executeInto(ahead, queued(mQueued))) ++mQueued;
  // Slots loaded during the execution since are read: the entries they point to load while
  // the next ones execute.
  if (!cur->asked) ask(*cur);
  if (cur->maySee && mQueued != 0 && !queued(0).asked && queued(0).run != mRuns) ask(queued(0));
  if (!x.step.identifyAhead(record.trans(), record.canonical()->mSynced, cur->v,
                            cur->run == mRuns, next))
    return false;
  // A new state is held by its entry: the model goes there for its records.
  if (next.isNew) x.step.restoreEntry(x.already_seen_states.newestEntry());
  return true;
}

void DepthFirstSearch::takeTransition(const Pending& record) {
  Successor next;
  if (x.counters.totalNodes < mAheadFrom || !takeQueued(record, next)) {
    execute(record, mPresent);
    // A successor seen before comes without a tree.
    next = x.step.identifyPending();
  }
  if (next.unnumbered) {
    x.progress.stopOutOfNumbers();
    return;
  }
  Node* newState = next.state;
  try {
    // The label is only made for a file that records it. A new state held by its entry has
    // its record spelt from the store's texts of its ids, or made from the step's record tree
    // when one of them holds a line break (the record then names its atom).
    StateStore& store = x.already_seen_states;
    if (x.writer.enabled() &&
        !(next.isNew && newState == nullptr && store.hasIds(store.newestEntry()) &&
          x.writer.successorRecords(x.currNodePos, x.step.label(), next.number, store,
                                    store.idsOf(store.newestEntry()), nullptr, nullptr,
                                    x.step.labelPlain()))) {
      const Node* recorded =
          next.isNew ? (newState != nullptr ? newState : x.step.recordTree()) : nullptr;
      x.writer.successorRecords(x.currNodePos, x.step.label(), next.number, recorded,
                                next.pruned ? recorded : nullptr, &mPath, x.step.labelPlain());
    }
  } catch (const std::bad_alloc&) {
    if (newState != nullptr) release(newState);
    throw;
  }
  x.counters.counted(next.isNew, next.pruned);
  if (!next.isNew) return;
  if (next.pruned) {
    release(newState);
    return;
  }
  const int pushed = pushRecords(newState, next.number, true);
  mPath.front().count += static_cast<uint64_t>(pushed);
  if (pushed == 0) release(newState);
}

void DepthFirstSearch::reportError() const {
  std::printf("Exploration was interrupted because an error state was encountered!\n");
  std::printf("Path size : %zu\n", mPath.size());
  std::printf("Error path is:\n");
  for (auto it = mPath.rbegin(); it != mPath.rend(); ++it)
    std::printf("%u, ", static_cast<unsigned>(it->state));
  std::printf(":: %s\n", x.step.label().c_str());
}

void DepthFirstSearch::finish() {
  x.progress.summary(mRecords.size(), x.counters.totalNodes);
  if (global_error) {
    reportError();
    x.progress.faultyAtom();
  }
  // The state of an interrupted iteration is only kept by the records still stacked.
  if (mPresent != nullptr && mPresent->refs == 0) drop(mPresent);
  popDropped();
  while (!mRecords.empty()) {
    const Pending record{&mFrames.back(), mRecords.back()};
    mRecords.pop_back();
    if (record.aside()) {
      delete record.kept()->constraint;
      delete record.kept();
    }
    if (--record.from->refs == 0) drop(record.from);
    popDropped();
  }
  for (Held& h : mFrames) delete h.tree;
  mFrames.clear();
  for (Node* n : mKeep) delete n;
  mPath.clear();
  faulty_leaf = nullptr;
  x.writer.header(x.counters);
  x.ended();
}

}  // namespace

void Scheduler::run_bfs_exploration() { BreadthFirstSearch(*this).run(); }

void Scheduler::run_dfs_exploration() { DepthFirstSearch(*this).run(); }

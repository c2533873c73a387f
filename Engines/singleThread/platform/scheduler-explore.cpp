// The state-space exploration drivers, depth-first and breadth-first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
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
using explore::Successor;
using explore::Held;
using explore::ProgressMonitor;
using explore::RecordWriter;
using explore::StateStore;
using explore::deleteSnapshot;
using explore::explorable;
using explore::leafIn;

namespace {

// What both traversals share.
struct Exploration {
  explicit Exploration(Scheduler& s)
      : writer(s), progress(s, counters, writer), step(s, already_seen_states, counters) {}

  void start() {
    writer.placeholder();
    counters.restart();
    progress.start();
  }

  StateStore already_seen_states;
  Counters counters;
  RecordWriter writer;
  ProgressMonitor progress;
  ExpansionStep step;
  uint32_t currNodePos = 0;
};

bool overExportedPorts(Connector* c) {
  for (int i = 0; i < c->ports().count(); ++i)
    if (c->ports()[i]->connHolder() != nullptr) return true;
  return false;
}

void unwind(path_list& path) {
  while (!path.empty() && path.front().count == 0) {
    path.pop_front();
    if (path.empty()) break;
    if (path.front().count > 0) --path.front().count;
  }
}

}  // namespace

void Scheduler::run_bfs_exploration() {
  Exploration x(*this);
  // Queued states wait packed; the tree is rebuilt when the state is expanded.
  std::deque<Held> stateTraversalList;
  Node* errorState = nullptr;

  Node* initial = x.step.initialState();
  stateTraversalList.emplace_back();
  stateTraversalList.back().tree = initial;
  x.start();

  while (!stateTraversalList.empty() && !global_error) {
    if (!x.progress.next(stateTraversalList.size())) break;

    Node* presentState = stateTraversalList.front().unpacked(x.already_seen_states);
    stateTraversalList.pop_front();
    x.currNodePos = presentState->getIndex();
    Connector* legal = x.step.restoreAndActivate(presentState);
    x.writer.stateRecord(x.currNodePos, presentState);

    if (legal == nullptr) {
      x.writer.breadthFirstDeadlock(x.currNodePos);
      ++x.counters.total_deadlock;
    } else {
      x.step.forEachSuccessor(presentState, legal, [&](Connector*, Node* nextState) {
        if (global_error) {
          errorState = nextState;  // faulty_leaf points into it until the report
          return false;
        }
        const Successor next = x.step.identify(nextState);
        x.writer.transitionRecord(x.currNodePos, x.step.label(), next.number);
        if (next.pruned) {
          x.writer.breadthFirstPruned(x.step.label());
          deleteSnapshot(nextState);
        } else if (next.isNew) {
          stateTraversalList.emplace_back();
          Held& queued = stateTraversalList.back();
          queued.tree = nextState;
          queued.index = nextState->getIndex();
          queued.entry = x.already_seen_states.newestEntry();
          queued.pack(x.already_seen_states);
        } else {
          deleteSnapshot(nextState);
        }
        return true;
      });
    }
    delete presentState;
  }

  x.progress.summary(stateTraversalList.size(), x.already_seen_states.size());
  if (global_error) {
    std::printf("Exploration was interrupted because an error state was encountered!\n");
    x.progress.faultyAtom();
  }
  for (Held& q : stateTraversalList) {
    // Stopped by a signal: the states found but not expanded keep their texts.
    if (x.progress.interrupted()) x.writer.stateRecord(q.index, q.unpacked(x.already_seen_states));
    delete q.tree;
  }
  stateTraversalList.clear();
  delete errorState;
  faulty_leaf = nullptr;
  x.writer.header(x.counters);
}

void Scheduler::run_dfs_exploration() {
  Exploration x(*this);
  // A pending transition: its source state, the connector and what a copy of the connector's
  // feasible interaction holds (its port set, its successor in the list and a copy of its
  // constraint); the copy itself is made again when the record is taken. Most interactions are
  // the table's own, of that connector, alone in their list and unconstrained: the record then
  // points to it; otherwise it points to the fields kept aside, marked by the low bit. A
  // deadlock marker points to nothing.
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
  std::deque<Pending> stateTransTraversalList;
  path_list currentPath;
  // Trees that no record keeps but that the error report may still read.
  std::vector<Node*> keep;
  // The state worked on keeps its tree; the others wait packed.
  // The states used last keep their trees (the search often comes back to them soon); the
  // others wait packed. Newest first.
  const size_t LIVE = 16;
  std::vector<Held*> live;
  live.reserve(LIVE + 1);
  auto makeCurrent = [&](Held* h) {
    if (!live.empty() && live.front() == h) return;
    auto at = std::find(live.begin(), live.end(), h);
    if (at != live.end()) live.erase(at);
    live.insert(live.begin(), h);
    if (live.size() > LIVE) {
      live.back()->pack(x.already_seen_states);
      live.pop_back();
    }
  };
  auto drop = [&](Held* h) {
    auto at = std::find(live.begin(), live.end(), h);
    if (at != live.end()) live.erase(at);
    if (h->tree != nullptr) delete h->tree;
    delete h;
  };

  // The state whose activation the connectors' feasible lists hold.
  uint32_t activatedFor = 0;
  // Pushes the records of `state` and returns how many were pushed (a deadlock marker counts).
  auto pushRecords = [&](Node* state, bool stopOnError) -> int {
    Connector* legal = x.step.activate();
    activatedFor = state->getIndex();
    Held* h = new Held;
    h->tree = state;
    h->index = state->getIndex();
    h->entry = x.already_seen_states.newestEntry();
    if (legal == nullptr) {
      h->refs = 1;
      stateTransTraversalList.push_back({h, 0});
      makeCurrent(h);
      return 1;
    }
    int pushed = 0;
    for (Connector* c = legal; c != nullptr; c = c->next()) {
      if (explorable(c)) {
        Pending r{h, 0};
        Interaction* inter = c->feasibleInter();
        if (inter != nullptr && inter->mConnector == c && inter->mNext == nullptr &&
            inter->mConstraint == nullptr && Interaction::Create(c, inter->mSynced) == inter) {
          r.what = reinterpret_cast<uintptr_t>(inter);
        } else {
          Aside* aside = new Aside{c, inter != nullptr, BitVector(), nullptr, nullptr};
          if (inter != nullptr) {
            aside->synced = inter->mSynced;
            aside->next = inter->mNext;
            if (inter->mConstraint != nullptr)
              aside->constraint = new Constraint(*inter->mConstraint);
          }
          r.what = reinterpret_cast<uintptr_t>(aside) | 1;
        }
        stateTransTraversalList.push_back(r);
        ++h->refs;
        ++pushed;
      }
      if (stopOnError && global_error) break;
    }
    if (pushed == 0) {
      h->tree = nullptr;
      delete h;
    } else {
      makeCurrent(h);
    }
    return pushed;
  };
  // A tree that nothing refers to any more.
  auto release = [&](Node* state) {
    if (global_error && leafIn(state, faulty_leaf)) {
      keep.push_back(state);
      return;
    }
    deleteSnapshot(state);
  };

  Node* initial = x.step.initialState();
  x.writer.stateRecord(0, initial);
  if (pushRecords(initial, false) == 0) release(initial);  // every connector dominated
  x.start();

  Held* present = nullptr;
  while (!stateTransTraversalList.empty() && !global_error) {
    present = nullptr;
    if (!x.progress.next(stateTransTraversalList.size())) break;

    Pending record = stateTransTraversalList.back();
    stateTransTraversalList.pop_back();
    present = record.from;
    x.currNodePos = present->index;
    currentPath.push_front(path_desc(x.currNodePos, 0));
    --present->refs;

    if (record.marker()) {
      x.writer.depthFirstDeadlock(x.currNodePos, currentPath);
      ++x.counters.total_deadlock;
      Node* tree = present->tree;
      present->tree = nullptr;
      drop(present);
      if (tree != nullptr) release(tree);
      present = nullptr;
      unwind(currentPath);
      continue;
    }

    makeCurrent(present);
    Node* presentState = present->unpacked(x.already_seen_states);
    x.step.restore(presentState);
    Connector* chosen = record.trans();
    // The record keeps this connector's interaction only; connectors below it execute their
    // current lists, which must be those of this state.
    if (activatedFor != present->index && overExportedPorts(chosen)) {
      x.step.activate();
      activatedFor = present->index;
    }
    Interaction copy(chosen,
                     record.aside() ? record.kept()->synced : record.canonical()->mSynced);
    bool hasInter = true;
    if (record.aside()) {
      Aside* aside = record.kept();
      hasInter = aside->hasInter;
      copy.mNext = aside->next;
      copy.mConstraint = aside->constraint;  // the copy owns it now
      delete aside;
    }
    chosen->setFeasibleInter(hasInter ? &copy : nullptr);
    Node* newState = x.step.execute(chosen);
    chosen->setFeasibleInter(nullptr);

    const Successor next = x.step.identify(newState);
    x.writer.transitionRecord(x.currNodePos, x.step.label(), next.number);

    if (!next.isNew) {
      deleteSnapshot(newState);
    } else {
      x.writer.stateRecord(next.number, newState);
      if (next.pruned) {
        x.writer.depthFirstPruned(next.number, currentPath, x.step.label());
        release(newState);
      } else {
        const int pushed = pushRecords(newState, true);
        currentPath.front().count += static_cast<uint64_t>(pushed);
        if (pushed == 0) release(newState);
      }
    }

    if (global_error) break;
    unwind(currentPath);
    if (present->refs == 0) drop(present);
    present = nullptr;
  }

  x.progress.summary(stateTransTraversalList.size(), x.already_seen_states.size());
  if (global_error) {
    std::printf("Exploration was interrupted because an error state was encountered!\n");
    std::printf("Path size : %d\n", static_cast<int>(currentPath.size()));
    std::printf("Error path is:\n");
    for (auto it = currentPath.rbegin(); it != currentPath.rend(); ++it)
      std::printf("%d, ", static_cast<int>(it->state));
    std::printf(":: %s\n", x.step.label().c_str());
    x.progress.faultyAtom();
  }

  // The state of an interrupted iteration is only kept by the records still stacked.
  if (present != nullptr && present->refs <= 0) drop(present);
  for (Pending& record : stateTransTraversalList) {
    if (record.aside()) {
      delete record.kept()->constraint;
      delete record.kept();
    }
    if (--record.from->refs <= 0) drop(record.from);
  }
  stateTransTraversalList.clear();
  for (Node* n : keep) delete n;
  currentPath.clear();
  faulty_leaf = nullptr;
  x.writer.header(x.counters);
}

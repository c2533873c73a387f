// State-space exploration drivers and their output files.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "internal/state-store.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "states.hpp"

void print_path_to_file(FILE* f, const path_list* path, const char* interaction, Leaf* faulty) {
  if (f == nullptr) {
    if (faulty != nullptr) faulty_leaf = nullptr;
    return;
  }
  if (path != nullptr) {
    for (auto it = path->rbegin(); it != path->rend(); ++it)
      std::fprintf(f, "%d, ", static_cast<int>(it->state));
  }
  std::fprintf(f, " :: %s", interaction ? interaction : "");
  if (faulty != nullptr) {
    const char* t = faulty->aleaf ? faulty->aleaf->value : nullptr;
    std::fprintf(f, "[[%s]]", t ? t : "");
    faulty_leaf = nullptr;
  } else {
    std::fputs("[[NULL]]", f);
  }
  std::fputc('\n', f);
}

using explore::Held;
using explore::StateStore;
using explore::deleteSnapshot;
using explore::leafIn;

namespace {

const char SPINNER[] = "|/-\\";

void clearObserverFlags() {
  global_prune = false;
  global_error = false;
  faulty_leaf = nullptr;
}

// Writes the state text of a snapshot already identified (so without the warnings again).
void writeText(FILE* f, const Node* n) {
  explore::visitLeaves(n, [f](const Leaf* leaf) {
    if (leaf != nullptr)
      if (const char* text = explore::textOf(leaf)) std::fputs(text, f);
    return true;
  });
}


// Counters, progress display and output shared by both traversals.
struct Exploration {
  explicit Exploration(Scheduler& s) : sched(s), output(!s.disable_output) {
    // A stream may change its buffer only before its first operation, and depth-first writes
    // a state record before start().
    if (output) {
      // Records are small and many: large buffers save most of the write calls. A buffer must
      // outlive its stream, which is closed after the driver returns, and no two open streams
      // may share one: each stream address gets a buffer of its own once, and a stream at an
      // address seen before (a later stream, or the same one written already) keeps the
      // buffering it has.
      static std::unordered_map<FILE*, std::unique_ptr<char[]>>* buffers =
          new std::unordered_map<FILE*, std::unique_ptr<char[]>>();
      const size_t SIZE = 1 << 18;
      for (FILE* f : {sched.aut_file, sched.state_file, sched.pruned_paths,
                      sched.deadlock_states}) {
        if (f == nullptr || buffers->count(f) != 0) continue;
        std::unique_ptr<char[]>& buffer = (*buffers)[f];
        buffer.reset(new char[SIZE]);
        std::setvbuf(f, buffer.get(), _IOFBF, SIZE);
      }
    }
  }

  Scheduler& sched;
  bool output;
  StateStore already_seen_states;
  uint32_t totalNodes = 0;
  uint32_t totalTrans = 0;
  uint64_t total_count = 0;
  uint64_t total_pruned = 0;
  uint64_t total_deadlock = 0;
  uint32_t currNodePos = 0;
  std::string interaction;
  time_t prev = 0;
  int32_t mult = 1;
  int32_t spinidx = 0;
  // A stop signal ended the main loop.
  bool interrupted = false;

  void start() {
    if (output && sched.aut_file) std::fprintf(sched.aut_file, "%37s\n", "");
    prev = std::time(nullptr);
    totalNodes = 1;
    totalTrans = 0;
    total_count = total_pruned = total_deadlock = 0;
    spinidx = 0;
    mult = 1;
  }

  // Counts one work item and shows progress; false when the limit is reached.
  bool progress(size_t stored) {
    if (exploration_stop_signal != 0) {
      interrupted = true;
      return false;
    }
    // Nothing more can be recorded once a file refuses output; the run reports it when it
    // closes the files.
    if (output && writeFailed()) return false;
    ++total_count;
    if (total_count % 20 == 0) {
      std::printf("%c\r", SPINNER[spinidx]);
      spinidx = (spinidx + 1) % 4;
    }
    const bool limit = sched.mSimLimit && static_cast<int64_t>(total_count) ==
                                              static_cast<int64_t>(sched.mMaxSimLimit);
    if (total_count % 50 == 0 || limit) {
      time_t now = std::time(nullptr);
      std::printf("%c Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10d]",
                  SPINNER[spinidx], static_cast<unsigned long long>(total_count),
                  static_cast<unsigned long long>(total_pruned),
                  static_cast<unsigned long long>(total_deadlock), static_cast<int>(stored));
      spinidx = (spinidx + 1) % 4;
      if (now - prev > 2) {
        std::printf(", SPS: %5lds/s\r", static_cast<long>((50 * mult) / (now - prev)));
        prev = std::time(nullptr);
        mult = 1;
      } else {
        ++mult;
        std::printf("\r");
      }
      if (limit) {
        std::printf("\nState exploration limit size reached...\n");
        return false;
      }
    }
    return true;
  }

  // Number of the state with the text of `state`, entering it as `candidate` when it is new.
  int32_t enter(const Node* state, uint32_t candidate, bool& isNew) {
    return already_seen_states.enter(state, candidate, isNew);
  }

  void stateRecord(uint32_t number, const Node* state) {
    if (!output || sched.state_file == nullptr) return;
    char head[16];
    const size_t n = decimal(head, static_cast<int>(number));
    std::memcpy(head + n, " : ", 3);
    std::fwrite(head, 1, n + 3, sched.state_file);
    writeText(sched.state_file, state);
    std::fputc('\n', sched.state_file);
  }

  void transitionRecord(uint32_t from, int32_t to) {
    if (!output || sched.aut_file == nullptr) return;
    record.clear();
    record.push_back('(');
    char digits[12];
    record.append(digits, decimal(digits, static_cast<int>(from)));
    record.append(", ", 2);
    record += interaction;
    record.append(", ", 2);
    record.append(digits, decimal(digits, to));
    record.append(")\n", 2);
    std::fwrite(record.data(), 1, record.size(), sched.aut_file);
  }

  // Writes v in signed decimal (as "%d" does) and returns the length, at most 11.
  static size_t decimal(char* out, int v) {
    char tmp[12];
    size_t n = 0;
    uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    size_t l = 0;
    if (v < 0) out[l++] = '-';
    while (n > 0) out[l++] = tmp[--n];
    return l;
  }

  std::string record;

  void summary(size_t stored) {
    std::printf("* Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10d]\n",
                static_cast<unsigned long long>(total_count),
                static_cast<unsigned long long>(total_pruned),
                static_cast<unsigned long long>(total_deadlock), static_cast<int>(stored));
    std::printf("Final size : %d\n", static_cast<int>(already_seen_states.size()));
    if (interrupted) std::printf("Exploration was interrupted by a signal.\n");
  }

  bool writeFailed() const {
    for (FILE* f : {sched.aut_file, sched.state_file, sched.pruned_paths, sched.deadlock_states})
      if (f != nullptr && std::ferror(f)) return true;
    return false;
  }

  void faultyAtom() {
    if (faulty_leaf != nullptr) {
      const char* t = faulty_leaf->aleaf ? faulty_leaf->aleaf->value : nullptr;
      std::printf("Faulty atom : %s\n", t ? t : "");
      faulty_leaf = nullptr;
    }
  }

  void header() {
    FILE* f = sched.aut_file;
    // A file that lost records gets no header that would vouch for them.
    if (!output || f == nullptr || std::ferror(f)) return;
    fpos_t pos;
    const bool saved = std::fgetpos(f, &pos) == 0;
    std::fseek(f, 0, SEEK_SET);
    std::fprintf(f, "des(0, %d, %d)\n", static_cast<int>(totalTrans), static_cast<int>(totalNodes));
    if (saved) std::fsetpos(f, &pos);
    std::fflush(f);
  }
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

  mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  Node* initial = mSystem->getState();
  initial->setIndex(0);
  bool isNew = false;
  x.enter(initial, 0, isNew);
  stateTraversalList.emplace_back();
  stateTraversalList.back().tree = initial;
  x.start();

  while (!stateTraversalList.empty() && !global_error) {
    if (!x.progress(stateTraversalList.size())) break;

    Node* presentState = stateTraversalList.front().unpacked(x.already_seen_states);
    stateTraversalList.pop_front();
    x.currNodePos = presentState->getIndex();
    mSystem->setState(presentState);
    mLegal = mSystem->activate(false);
    x.stateRecord(x.currNodePos, presentState);

    if (mLegal == nullptr) {
      if (x.output && deadlock_states)
        std::fprintf(deadlock_states, "%d\n", static_cast<int>(x.currNodePos));
      ++x.total_deadlock;
    } else {
      for (Connector* e = mLegal; e != nullptr; e = e->next()) {
        if (e->dominated()) continue;
        mConnectorChoice = e;
        x.interaction = e->label();
        clearObserverFlags();
        mConnectorChoice->execute();
        Node* nextState = mSystem->getState();
        if (global_error) {
          errorState = nextState;  // faulty_leaf points into it until the report
          break;
        }
        ++x.totalTrans;
        nextState->setIndex(x.totalNodes);
        const int32_t target = x.enter(nextState, x.totalNodes, isNew);
        if (isNew) {
          ++x.totalNodes;
          if (global_prune) {
            if (x.output)
              print_path_to_file(pruned_paths, nullptr, x.interaction.c_str(), faulty_leaf);
            deleteSnapshot(nextState);
            ++x.total_pruned;
          } else {
            stateTraversalList.emplace_back();
            Held& queued = stateTraversalList.back();
            queued.tree = nextState;
            queued.index = nextState->getIndex();
            queued.entry = x.already_seen_states.newestEntry();
            queued.pack(x.already_seen_states);
          }
        } else {
          deleteSnapshot(nextState);
        }
        x.transitionRecord(x.currNodePos, target);
        mSystem->setState(presentState);
      }
    }
    delete presentState;
  }

  x.summary(stateTraversalList.size());
  if (global_error) {
    std::printf("Exploration was interrupted because an error state was encountered!\n");
    x.faultyAtom();
  }
  for (Held& q : stateTraversalList) {
    // Stopped by a signal: the states found but not expanded keep their texts.
    if (x.interrupted) x.stateRecord(q.index, q.unpacked(x.already_seen_states));
    delete q.tree;
  }
  stateTraversalList.clear();
  delete errorState;
  faulty_leaf = nullptr;
  x.header();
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
    mLegal = mSystem->activate(false);
    activatedFor = state->getIndex();
    Held* h = new Held;
    h->tree = state;
    h->index = state->getIndex();
    h->entry = x.already_seen_states.newestEntry();
    if (mLegal == nullptr) {
      h->refs = 1;
      stateTransTraversalList.push_back({h, 0});
      makeCurrent(h);
      return 1;
    }
    int pushed = 0;
    for (Connector* c = mLegal; c != nullptr; c = c->next()) {
      if (!c->dominated()) {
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

  mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  Node* initial = mSystem->getState();
  initial->setIndex(0);
  bool isNew = false;
  x.enter(initial, 0, isNew);
  x.stateRecord(0, initial);
  if (pushRecords(initial, false) == 0) release(initial);  // every connector dominated
  x.start();

  Held* present = nullptr;
  while (!stateTransTraversalList.empty() && !global_error) {
    present = nullptr;
    x.interaction.clear();
    if (!x.progress(stateTransTraversalList.size())) break;

    Pending record = stateTransTraversalList.back();
    stateTransTraversalList.pop_back();
    present = record.from;
    x.currNodePos = present->index;
    currentPath.push_front(path_desc(x.currNodePos, 0));
    --present->refs;

    if (record.marker()) {
      if (x.output && deadlock_states) {
        std::fprintf(deadlock_states, "%d || ", static_cast<int>(x.currNodePos));
        print_path_to_file(deadlock_states, &currentPath, "", faulty_leaf);
      }
      ++x.total_deadlock;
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
    mSystem->setState(presentState);
    mConnectorChoice = record.trans();
    // The record keeps this connector's interaction only; connectors below it execute their
    // current lists, which must be those of this state.
    if (activatedFor != present->index && overExportedPorts(mConnectorChoice)) {
      mLegal = mSystem->activate(false);
      activatedFor = present->index;
    }
    Interaction copy(mConnectorChoice,
                     record.aside() ? record.kept()->synced : record.canonical()->mSynced);
    bool hasInter = true;
    if (record.aside()) {
      Aside* aside = record.kept();
      hasInter = aside->hasInter;
      copy.mNext = aside->next;
      copy.mConstraint = aside->constraint;  // the copy owns it now
      delete aside;
    }
    mConnectorChoice->setFeasibleInter(hasInter ? &copy : nullptr);
    x.interaction = mConnectorChoice->label();
    mConnectorChoice->execute();
    ++x.totalTrans;
    clearObserverFlags();

    Node* newState = mSystem->getState();
    newState->setIndex(x.totalNodes);
    mConnectorChoice->setFeasibleInter(nullptr);

    const int32_t target = x.enter(newState, x.totalNodes, isNew);
    x.transitionRecord(x.currNodePos, target);

    if (!isNew) {
      deleteSnapshot(newState);
    } else {
      x.stateRecord(x.totalNodes, newState);
      ++x.totalNodes;
      if (global_prune) {
        if (x.output && pruned_paths) {
          std::fprintf(pruned_paths, "%d || ", static_cast<int>(newState->getIndex()));
          print_path_to_file(pruned_paths, &currentPath, x.interaction.c_str(), faulty_leaf);
        }
        release(newState);
        ++x.total_pruned;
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

  x.summary(stateTransTraversalList.size());
  if (global_error) {
    std::printf("Exploration was interrupted because an error state was encountered!\n");
    std::printf("Path size : %d\n", static_cast<int>(currentPath.size()));
    std::printf("Error path is:\n");
    for (auto it = currentPath.rbegin(); it != currentPath.rend(); ++it)
      std::printf("%d, ", static_cast<int>(it->state));
    std::printf(":: %s\n", x.interaction.c_str());
    x.faultyAtom();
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
  x.header();
}

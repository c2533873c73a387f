// One step of exploration on the model, private to the engine and shared by the drivers:
// restore a state, activate, execute an explorable connector and identify the successor.
#ifndef QUN_INTERNAL_EXPANSION_STEP_HPP
#define QUN_INTERNAL_EXPANSION_STEP_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "internal/explore-output.hpp"
#include "internal/state-store.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore {

// Whether the exploration follows this connector of the legal chain.
inline bool explorable(Connector* c) { return !c->dominated(); }

// Executes the interaction chosen on `c`.
inline void executeChosen(Connector* c) { c->executeExplored(); }

// A successor snapshot as the seen-state table knows it.
struct Successor {
  // Owned by the caller; its index is the number it got when new. Null for a new state that
  // is held by its entry: restoreEntry() writes it back.
  Node* state = nullptr;
  uint32_t number = 0;  // the number the table holds for its text
  bool isNew = false;
  bool pruned = false;      // new and flagged "PRUNE": numbered, recorded, never expanded
  bool unnumbered = false;  // not counted nor identified: the numbers ran out
};

// How much of the model a step touches. The full road restores and snapshots every atom and
// evaluates every connector again; the incremental road (the default) only what a transition
// can have changed; the checking road runs both side by side and stops at the first
// difference. QUN_EXPLORE=full or QUN_EXPLORE=check in the environment selects the others.
enum class Road { Incremental, Full, Check };

// The road QUN_EXPLORE selects.
Road roadFromEnvironment();

// Whether connectors declared with setGuardOnOffers() take their feasible lists from a memo
// of offered-port sets (the default), evaluate every time (QUN_MEMO=off), or take them from
// the memo and compare them with an evaluation at every use, stopping at the first
// difference (QUN_MEMO=check). The full road never uses the memo.
enum class MemoUse { On, Off, Check };
MemoUse memoFromEnvironment();

class OfferMemo;

class Incremental;

// Writes `initial` back into the model and reads it again: each atom whose part does not read
// back as it was written gets one warning on standard error when `warn` is set (a setState
// that misreads its own text makes the exploration merge or split states). The exploration
// goes on; the model is left as `initial` wrote it, the observer flags as they were.
void checkStateTexts(Compound* root, Node* initial, bool warn);

// Everything the drivers do to the model goes through here, and so do the observer flags. The
// counters give the next state number; the drivers count what they record.
class ExpansionStep {
 public:
  ExpansionStep(Scheduler& s, StateStore& store, Counters& counters);
  ~ExpansionStep();
  ExpansionStep(const ExpansionStep&) = delete;
  ExpansionStep& operator=(const ExpansionStep&) = delete;

  // Initialises the model and takes its snapshot, entered into the table as state 0. The
  // observer flags are those of that snapshot. Without `warn` the atoms whose state text does
  // not read back are not told of (another process of the same run tells them).
  Node* initialState(bool warn = true);
  // Writes `state` back into the model.
  void restore(Node* state);
  // The same for a state that is the one written last or the snapshot returned last, the
  // same object, alive and unchanged since: the step then writes only the atoms that
  // executions changed since.
  void restoreSource(Node* state) {
    if (mIncremental != nullptr)
      restoreSourceIncremental(state);
    else
      mSched.mSystem->setState(state);
  }
  // Activates in the state written last: the legal chain (kept in mLegal too), null at a
  // deadlock.
  Connector* activate();
  // Writes back the state of a table entry held by its ids (Held::byIds).
  void restoreEntry(uint32_t entry);
  // The state the model is in as a snapshot the step owns, valid until the next call: for
  // the state record of a state held by its entry.
  const Node* recordTree();
  // The ids in the store of the texts of the state written last by restoreEntry, one per
  // atom in state-text order, valid until the next restore: what its state record spells.
  const uint32_t* entryIds() const;
  Connector* restoreAndActivate(Node* state) {
    restore(state);
    return activate();
  }
  // Executes `c` in the state written last and returns the successor snapshot, with the
  // observer flags as that snapshot raised them; label() is then the transition's label.
  Node* execute(Connector* c) {
    executeOnly(c);
    return successorTree();
  }
  // The same in two halves, so that a successor seen before never becomes a tree: executes
  // `c` and keeps the successor, raising global_prune and global_error as its snapshot would
  // (faulty_leaf is set once the tree is made). Then either successorTree() gives the
  // successor's tree to the caller, or identifyPending() identifies the successor, with its
  // tree (the caller's) only when it is new.
  // With `activated`, the list of `c` is the one the last activation left (no record's
  // interaction was installed since, or the caller puts that list back after the call): a
  // transition taken from its memo then leaves it valid.
  void executeOnly(Connector* c, bool activated = false);
  Node* successorTree();
  Successor identifyPending();
  // For a driver whose table is elsewhere: the successor kept by executeOnly as the ids of
  // its atoms' texts in the store (one per atom, in state-text order), valid until the next
  // call; null when the step keeps it otherwise, and successorTree() then gives it.
  const uint32_t* pendingIds() const;
  // The seen-state table's hash of those ids, whose slot loads already.
  uint64_t pendingHash() const;
  // Forgets the successor kept by executeOnly.
  void dropPending();
  // Writes back the state whose atoms have the texts of `ids` in the store, which need not
  // hold the state itself; with `again`, the state written so last and unchanged since.
  // False on the roads that need a tree (restore() then).
  bool restoreIds(const uint32_t* ids, bool again);
  // Identifies `successor`, numbering it when it is new. The caller counts the transition
  // (Counters::counted) once its records are written: the next number is taken only then.
  Successor identify(Node* successor);
  // A successor as its packed vector, for identification later without executing again.
  struct Ahead {
    const uint64_t* key = nullptr;  // valid until the next call on the step
    unsigned words = 0;
    uint64_t hash = 0;
    unsigned version = 0;  // of the store's layout the key is packed in
  };
  // Depth-first, while a state's records are pushed: executes `c` now, as executeOnly(c, true)
  // does, and gives its successor as a vector. False when the successor needs more than its
  // vector (a tree, an observer word, no numbers left), with the successor forgotten and the
  // observer flags down, and false without executing when running `c` again later might not
  // do the same (its reach is not declared, the memo of transitions is not in use, the road
  // is not the incremental one).
  bool executeAhead(Connector* c, Ahead& out);
  // Identifies the successor that executeAhead gave for `c` running the port set `synced`:
  // label() is then that transition's. A new state is held by its entry; the model is in it
  // when `last` says that nothing was executed since, otherwise restoreEntry() writes it.
  // False, with nothing done, when the store's layout changed since.
  bool identifyAhead(Connector* c, const BitVector& synced, const Ahead& v, bool last,
                     Successor& s);

  // The label of the transition executed last, made when first asked for.
  const std::string& label() const {
    if (!mLabelMade) {
      mLabel = &labelOf(mLabelOf, mLabelSynced);
      mLabelMade = true;
    }
    return mLabel->text;
  }
  // True when that label is known to hold no line break, so that its record needs no check.
  bool labelPlain() const {
    label();
    return mLabel->plain;
  }
  // True when that label is one made once and kept: it stays where it is for the step's life.
  bool labelKept() const {
    label();
    return mLabel != &mUncached;
  }

  // For each explorable connector of `legal`, the chain activated in `state`: executes it,
  // hands `visit(connector, snapshot)` the successor snapshot (which `visit` then owns) and
  // writes `state` back. Stops when `visit` returns false.
  template <class Visit>
  void forEachSuccessor(Node* state, Connector* legal, Visit&& visit);
  // The same with the successor kept (executeOnly): `visit(connector)` takes it with
  // successorTree() or identifyPending().
  template <class Visit>
  void forEachExecution(Node* state, Connector* legal, Visit&& visit);
  // The same from a state held by its entry.
  template <class Visit>
  void forEachExecutionFrom(uint32_t entry, Connector* legal, Visit&& visit);

 private:
  Scheduler& mSched;
  StateStore& mStore;
  Counters& mCounters;
  // What names the transition executed last: its connector and the interaction it ran.
  Connector* mLabelOf = nullptr;
  BitVector mLabelSynced;
  struct Label {
    std::string text;
    bool plain = false;  // checked once: no line break
  };
  mutable const Label* mLabel = &mUncached;
  mutable bool mLabelMade = true;
  // Labels depend on the connector and the port set alone: each is made once.
  struct LabelKey {
    const Connector* c;
    uint64_t ports;
    bool operator==(const LabelKey& o) const { return c == o.c && ports == o.ports; }
  };
  struct LabelHash {
    size_t operator()(const LabelKey& k) const {
      return std::hash<const void*>()(k.c) ^ std::hash<uint64_t>()(k.ports * 0x9E3779B97F4A7C15ull);
    }
  };
  mutable std::unordered_map<LabelKey, Label, LabelHash> mLabels;
  // The labels found last, by a hash of their key: most lookups end here, without the map's
  // division and chain. The map's labels never move.
  struct RecentLabel {
    LabelKey key{nullptr, 0};
    const Label* label = nullptr;
  };
  static constexpr unsigned RECENT_BITS = 8;
  mutable std::vector<RecentLabel> mRecentLabels{size_t(1) << RECENT_BITS};
  mutable Label mUncached;  // never marked plain
  // The key of the label of `c` running `synced`, for a connector of at most 64 ports: the
  // ports of the set below their count, as the set's words hold them.
  static LabelKey labelKey(const Connector* c, const BitVector& synced) {
    const int n = c->mPorts.count();
    const uint64_t below = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    return LabelKey{c, (synced.m_data[0] | uint64_t(synced.m_data[1]) << 32) & below};
  }
  static size_t recentSlot(const LabelKey& key) {
    const uint64_t mix = (reinterpret_cast<uintptr_t>(key.c) ^ key.ports * 0x9E3779B97F4A7C15ull) *
                         0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(mix >> (64 - RECENT_BITS));
  }
  // Looked up here at every record: a label found lately is taken without a call.
  const Label& labelOf(Connector* c, const BitVector& synced) const {
    if (c != nullptr && c->mPorts.count() <= 64) {
      const LabelKey key = labelKey(c, synced);
      const RecentLabel& recent = mRecentLabels[recentSlot(key)];
      if (recent.key == key) return *recent.label;
    }
    return findLabel(c, synced);
  }
  const Label& findLabel(Connector* c, const BitVector& synced) const;
  Road mRoad;
  // What the incremental and checking roads know of the model; null on the full road.
  std::unique_ptr<Incremental> mIncremental;
  std::vector<std::unique_ptr<OfferMemo>> mMemos;
  Node* mPending = nullptr;  // the successor kept by executeOnly as a tree, when it is one

  // A successor held back by forEachExecutionFrom until the next execution is taken, so that
  // its first slot in the seen-state table loads meanwhile: its vector, its hash and what
  // names its transition. Only a successor that needs no tree and raises no observer flag is
  // held back, and held-back successors are identified in order of execution, so that every
  // number, record and file is as without it.
  struct Deferred {
    Connector* connector = nullptr;
    BitVector synced;
    std::vector<uint32_t> ids;
    std::vector<uint64_t> key;  // the ids packed in the layout of keyVersion
    unsigned keyVersion = 0;
    uint64_t hash = 0;
    bool held = false;
  };
  Deferred mDeferred;
  bool mTakingDeferred = false;  // identifyPending() and label() are the held-back one's
  // True when the successor taken last can be held back.
  bool deferrable() const;
  void holdBack();
  // Exchanges what names the transition executed last with the held-back one's.
  void swapLabel();
  // Hands the held-back successor to `visit`, with the observer flags of the execution taken
  // since put aside meanwhile; false when `visit` stops the expansion (the flags then stay
  // down: that execution is never looked at).
  template <class Visit>
  bool takeDeferred(Visit& visit);

  // Stops the run: the memo of transitions gave atom `atom` the id `remembered`, executing
  // gave `executed`.
  [[noreturn]] void memoFailed(size_t atom, uint32_t remembered, uint32_t executed) const;
  void restoreIncremental(Node* state);
  void restoreSourceIncremental(Node* state);
  void checkRestored(Node* state);
  Connector* activateIncremental();
};

template <class Visit>
void ExpansionStep::forEachSuccessor(Node* state, Connector* legal, Visit&& visit) {
  for (Connector* c = legal; c != nullptr; c = c->next()) {
    if (!explorable(c)) continue;
    if (!visit(c, execute(c))) return;
    restoreSource(state);
  }
}

template <class Visit>
void ExpansionStep::forEachExecution(Node* state, Connector* legal, Visit&& visit) {
  for (Connector* c = legal; c != nullptr; c = c->next()) {
    if (!explorable(c)) continue;
    executeOnly(c, true);
    if (!visit(c)) return;
    restoreSource(state);
  }
}

template <class Visit>
bool ExpansionStep::takeDeferred(Visit& visit) {
  const bool prune = global_prune, error = global_error;
  Leaf* const faulty = faulty_leaf;
  global_prune = false;
  global_error = false;
  faulty_leaf = nullptr;
  mDeferred.held = false;
  swapLabel();
  struct Back {
    ExpansionStep& step;
    ~Back() {
      step.mTakingDeferred = false;
      step.swapLabel();
    }
  } back{*this};
  mTakingDeferred = true;
  if (!visit(mLabelOf)) return false;
  global_prune = prune;
  global_error = error;
  faulty_leaf = faulty;
  return true;
}

template <class Visit>
void ExpansionStep::forEachExecutionFrom(uint32_t entry, Connector* legal, Visit&& visit) {
  for (Connector* c = legal; c != nullptr; c = c->next()) {
    if (!explorable(c)) continue;
    executeOnly(c, true);
    const bool defer = deferrable();
    if (mDeferred.held && !takeDeferred(visit)) return;
    if (defer) {
      holdBack();
    } else if (!visit(c)) {
      return;
    }
    restoreEntry(entry);
  }
  if (mDeferred.held) takeDeferred(visit);
}

// Called once per transition: kept where the drivers can inline them.

inline void ExpansionStep::restore(Node* state) {
  if (mIncremental != nullptr)
    restoreIncremental(state);
  else
    mSched.mSystem->setState(state);
}

inline Connector* ExpansionStep::activate() {
  mSched.mLegal = mIncremental != nullptr
                      ? activateIncremental()
                      : mSched.mSystem->selectExplored(mSched.mSystem->activate(false));
  return mSched.mLegal;
}

inline Successor ExpansionStep::identify(Node* successor) {
  Successor s;
  s.state = successor;
  if (mCounters.full()) {
    s.unnumbered = true;
    return s;
  }
  successor->setIndex(mCounters.totalNodes);
  s.number = mStore.enter(successor, mCounters.totalNodes, s.isNew);
  if (s.isNew) s.pruned = global_prune;
  return s;
}

}  // namespace explore

#endif

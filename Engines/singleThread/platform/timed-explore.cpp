// Timed exploration: the timed engine's semantics explored on a grid of dates. A state is the
// model's snapshot and, for every clock of every atom, its value in grid steps; from a state the
// transitions are the executables that the timed engine could run at that date (the semantics
// filter decides, as in the run loop) and one delay of one step when the filter lets time pass
// that far. The logical clock stays at 0: the clocks are set to their values before each step.
#include "internal/timed-explore.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "engine.hpp"
#include "executable.hpp"
#include "executables.hpp"
#include "internal/expansion-step.hpp"
#include "internal/activation.hpp"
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
  size_t atom;           // the atom whose clock it is

  long long bound = -1;  // microseconds; -1 before any
  bool merged = false;   // some state holds it past its bound
};

// One clock's value in a state: steps since the reset (for a value past the bound, the first
// step past it), whether it is past the bound, whether the clock is stopped.
struct ClockValue {
  int64_t value = 0;
  bool above = false, stopped = false;
  bool operator==(const ClockValue& o) const {
    return value == o.value && above == o.above && stopped == o.stopped;
  }
};

// A timed state. On the fast road it is its fields: the id of each atom's text in state-text
// order, then one field per clock (the id of its part of the clocks' text), with the vector's
// hash; a tree only where a record must point into one. On the full road it is the tree
// Nonleaf(2) of the model's snapshot and the clocks' leaf, so that the state text, the
// seen-state table and the state file see the clocks too.
struct TimedState {
  Node* tree = nullptr;
  std::vector<uint32_t> ids;
  uint64_t hash = 0;
  std::vector<ClockValue> clocks;  // the full road's
  uint32_t index = 0;
  int32_t refs = 0;

  TimedState() = default;
  TimedState(const TimedState&) = delete;
  TimedState& operator=(const TimedState&) = delete;
  ~TimedState() { delete tree; }
  Node* model() const { return static_cast<Nonleaf*>(tree)->children[0]; }
};

// One transition out of a timed state, its successor made.
struct Move {
  const std::string* label = nullptr;  // kept by the model for the run
  TimedState* next = nullptr;  // owned until handed on
  bool prune = false, error = false;
  Leaf* faulty = nullptr;  // into next's tree (full road)
  int faultyAt = -1;       // the flagged atom (fast road)
};

enum class Ending { NONE, DEADLOCK, URGENCY };

// Dropped states kept for the next successors: most successors are states seen before, and
// a state taken again keeps the room of its fields.
class StatePool {
 public:
  // Room for all it keeps from the start: drop() runs in destructors and must not allocate.
  StatePool() { mSpare.reserve(kKept); }
  StatePool(const StatePool&) = delete;
  StatePool& operator=(const StatePool&) = delete;
  ~StatePool() {
    for (TimedState* s : mSpare) delete s;
  }
  TimedState* make() {
    if (mSpare.empty()) return new TimedState;
    TimedState* s = mSpare.back();
    mSpare.pop_back();
    return s;
  }
  void drop(TimedState* s) {
    if (s == nullptr) return;
    if (s->tree != nullptr || mSpare.size() >= kKept) {
      delete s;
      return;
    }
    s->clocks.clear();
    s->index = 0;
    s->refs = 0;
    mSpare.push_back(s);
  }

 private:
  static constexpr size_t kKept = 256;
  std::vector<TimedState*> mSpare;
};

// What expand() finds in a state.
struct Expansion {
  Ending ending = Ending::NONE;
  std::vector<Move> moves;
  StatePool* pool = nullptr;  // where the successors not handed on go
  Expansion() = default;
  Expansion(const Expansion&) = delete;
  Expansion& operator=(const Expansion&) = delete;
  ~Expansion() { clear(); }
  // Ready for another state, keeping the room of its moves.
  void clear() {
    for (Move& m : moves) {
      if (pool != nullptr)
        pool->drop(m.next);
      else
        delete m.next;
    }
    moves.clear();
    ending = Ending::NONE;
  }
};

[[noreturn]] void timedCheckFailed(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "Exploration check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

// The observer word of a text as a whole snapshot raises it: 1 PRUNE, 2 ERROR, 0 none.
int flagOf(const char* t) {
  if (std::strchr(t, 'R') == nullptr) return 0;
  if (std::strstr(t, "PRUNE") != nullptr) return 1;
  if (std::strstr(t, "ERROR") != nullptr) return 2;
  return 0;
}

// The observer flags, kept while a snapshot made only for comparison is taken and dropped.
struct KeptFlags {
  KeptFlags() : prune(global_prune), error(global_error), faulty(faulty_leaf) {}
  ~KeptFlags() {
    global_prune = prune;
    global_error = error;
    faulty_leaf = faulty;
  }
  bool prune, error;
  Leaf* faulty;
};

// A clock's field one grid step later, and the change of the vector's hash it makes.
struct Delayed {
  uint32_t after;
  uint64_t change;
};

// The fields a transition leads to, by the fields it starts from: keys and values of fixed
// widths, found through open addressing.
class FieldMemo {
 public:
  FieldMemo(size_t keyWidth, size_t valueWidth) : mKey(keyWidth), mValue(valueWidth) {}

  // The value of `key`, or null; valid until the next insert.
  const uint32_t* find(const uint32_t* key, uint64_t hash) const {
    if (mSlots.empty()) return nullptr;
    const size_t mask = mSlots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const uint32_t at = mSlots[i];
      if (at == 0) return nullptr;
      const uint32_t* entry = &mData[(at - 1) * (mKey + mValue)];
      size_t j = 0;
      while (j < mKey && key[j] == entry[j]) ++j;
      if (j == mKey) return entry + mKey;
    }
  }

  void insert(const uint32_t* key, const uint32_t* value, uint64_t hash) {
    if ((mCount + 1) * 2 > mSlots.size()) grow();
    mData.insert(mData.end(), key, key + mKey);
    mData.insert(mData.end(), value, value + mValue);
    ++mCount;
    place(static_cast<uint32_t>(mCount), hash);
  }

  void clear() {
    mSlots.clear();
    mData.clear();
    mCount = 0;
  }

  static uint64_t hashOf(const uint32_t* key, size_t n) {
    // Words in pairs: one multiplication for two fields.
    uint64_t h = 0x9e3779b97f4a7c15ull;
    size_t i = 0;
    for (; i + 1 < n; i += 2)
      h = (h ^ (static_cast<uint64_t>(key[i]) | static_cast<uint64_t>(key[i + 1]) << 32)) *
          0xff51afd7ed558ccdull;
    if (i < n) h = (h ^ key[i]) * 0xff51afd7ed558ccdull;
    return h ^ (h >> 29);
  }

 private:
  void place(uint32_t at, uint64_t hash) {
    const size_t mask = mSlots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (mSlots[i] != 0) i = (i + 1) & mask;
    mSlots[i] = at;
  }

  void grow() {
    mSlots.assign(mSlots.empty() ? 64 : mSlots.size() * 2, 0);
    for (size_t e = 0; e < mCount; ++e)
      place(static_cast<uint32_t>(e + 1), hashOf(&mData[e * (mKey + mValue)], mKey));
  }

  size_t mKey, mValue;
  std::vector<uint32_t> mSlots;  // entry + 1, 0 for none
  std::vector<uint32_t> mData;   // per entry its key, then its value
  size_t mCount = 0;
};

class TimedModel {
 public:
  TimedModel(Scheduler& s, long long step, StateStore& store)
      : mSched(s),
        mStep(step),
        mStore(store),
        mSimu("simu_clock"),
        mLogical("logical_clock", mSimu),
        mWait(QUN::Time::MIN, QUN::Time::MAX, LAZY, false, true),
        mDelayLabel(delayLabel(step)) {}
  ~TimedModel() { delete mRecord; }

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
    global_prune = global_error = false;
    faulty_leaf = nullptr;
    Node* model = mSched.mSystem->getState();
    const Road road = roadFromEnvironment();
    mFast = road != Road::Full && mirrors(mSched.mSystem, model);
    mCheck = mFast && road == Road::Check;
    const MemoUse memo = memoFromEnvironment();
    if (mFast && memo != MemoUse::Off) startFlat(memo == MemoUse::Check);
    mMemoUse = mFlat;
    mMemoCheck = memo == MemoUse::Check;
    mMemoGrowths = mGrowths;
    readClocks(nullptr, s->clocks);
    wrap(*s, model);
    if (mFast) startFields(*s);
    if (mMemoUse) startRemembered();
    return s.release();
  }

  // The transitions out of `s` with their successors; nothing when a bound grew (stopped()).
  void expand(TimedState& s, Expansion& out) {
    out.pool = &mPool;
    expandOn(!mFast, s, out);
    if (mCheck && mProblem.empty()) check(s, out);
  }

  // A snapshot of `s` that the step owns, valid until the next call; with the atom `flagged`
  // (when not -1) raising faulty_leaf.
  const Node* recordTree(const TimedState& s, int flagged = -1) {
    if (s.tree != nullptr) return s.tree;
    if (mRecord == nullptr) mRecord = buildTree(mRecordLeaves);
    fill(mRecordLeaves, s.ids);
    if (flagged >= 0) faulty_leaf = mRecordLeaves[flagged];
    return mRecord;
  }

  // Gives `s` a tree of its own (an error state kept for the report), with `flagged`
  // raising faulty_leaf.
  void ownTree(TimedState& s, int flagged) {
    if (s.tree != nullptr) return;
    std::vector<Leaf*> leaves;
    s.tree = buildTree(leaves);
    fill(leaves, s.ids);
    faulty_leaf = flagged >= 0 ? leaves[flagged] : nullptr;
  }

  // Why the exploration cannot go on soundly; empty while it can.
  const std::string& problem() const { return mProblem; }

  // A state the traversal is done with.
  void drop(TimedState* s) { mPool.drop(s); }

  bool fast() const { return mFast; }
  const char* fieldText(size_t k, uint32_t id) const { return mStore.interned(k, id).text; }
  uint64_t growths() const { return mGrowths; }
  const std::string& growth() const { return mGrowth; }
  size_t fields() const { return mParts.size(); }
  // The id of a field's text from elsewhere: an atom's with its observer word, a clock's with
  // its value read back from the text (prefix, name, '=' or ':', '>' when past the bound).
  uint32_t fieldCode(size_t k, const char* text) {
    if (k < mAtoms.size()) return atomId(k, text);
    const size_t i = k - mAtoms.size();
    if (mSlots.empty()) return mStore.intern(k, text);
    const std::string head = (i == 0 ? " @ " : " ") + mSlots[i].name;
    const char* p = text;
    ClockValue v;
    bool ok = std::strncmp(p, head.data(), head.size()) == 0;
    if (ok) {
      p += head.size();
      ok = *p == '=' || *p == ':';
      v.stopped = *p++ == ':';
    }
    if (ok && *p == '>') {
      v.above = true;
      ++p;
    }
    ok = ok && *p >= '0' && *p <= '9';
    for (; ok && *p >= '0' && *p <= '9'; ++p) v.value = v.value * 10 + (*p - '0');
    if (!ok || *p != 0) timedCheckFailed(std::string("no value of clock '") + mSlots[i].name +
                                         "' reads '" + text + "'");
    return clockId(i, v);
  }

  // `s` made of the fields `ids`.
  void fieldsOf(const uint32_t* ids, TimedState& s) const {
    s.ids.assign(ids, ids + mParts.size());
    s.hash = 0;
    for (size_t k = 0; k < s.ids.size(); ++k) s.hash += StateStore::fieldHash(k, s.ids[k]);
  }

 private:
  // The run loop's candidates at the state's date into `now`; false, with the ending set, when
  // there are none and time cannot pass.
  bool candidates(Expansion& out, std::vector<Executable*>& now) {
    // Nothing to list when the state ends before its candidates are looked at.
    if (mView.count() == 0 || mWait.high() < NOW)
      return endsHere(out, mView.count() != 0, mWait.high(), false);
    mNow.clear();
    unsigned k = 0;
    const Executables::iterator last = mView.end();
    for (Executables::iterator it = mView.begin(); it != last; ++it, ++k)
      if ((*it)->next(NOW) == NOW) {
        now.push_back(*it);
        mNow.push_back(k);
      }
    return endsHere(out, true, mWait.high(), !now.empty());
  }

  // The semantics' verdict on a state whose candidates (`any`, the first deadline among them
  // `deadline`) include `anyNow` executable at its date: false, with the ending set, when
  // nothing can execute and time cannot pass; else true, mDelay telling whether time may pass
  // one step.
  bool endsHere(Expansion& out, bool any, QUN::Time deadline, bool anyNow) {
    if (!any) {
      out.ending = Ending::DEADLOCK;
      return false;
    }
    if (deadline < NOW) {
      out.ending = Ending::URGENCY;
      return false;
    }
    mDelay = deadline >= NOW + QUN::Time(mStep);
    if (!anyNow && !mDelay) {
      out.ending = Ending::URGENCY;
      return false;
    }
    return true;
  }

  // The i-th candidate of a fresh evaluation of the same state.
  Executable* nowAgain(size_t i) { return mView[mNow[i]]; }

  // The full road (`full`): every atom written, the whole model evaluated again before each
  // candidate, a whole snapshot after each: the reference the fast road is checked against.
  // The fast road: a restore writes only the atoms whose text differs from the one the model
  // was last given or gave; every clock is set (a delay changes only clocks). Evaluation stays
  // whole: timing constraints are evaluated against the clocks, which most steps change, and
  // the legal list is read through the feasible lists. The candidates of one evaluation are
  // executed one after the other, each from a restore of the atoms the one before changed,
  // unless a connector reaches a port of another connector (whose offer the evaluation
  // computed from the state executed before). After an execution the atoms it reached are
  // asked for their text (reached()). Bounds are learnt again from the atoms whose code ran
  // since (restored or executed): only its own code changes an atom's constraints.
  void expandOn(bool full, const TimedState& s, Expansion& out) {
    if (!full && mRemembering) {
      expandRemembered(s, out);
      return;
    }
    if (full)
      restore(s);
    else
      restoreFields(s.ids);
    if (!learnFrom(full, s)) return;
    evaluate(full, s.ids);
    std::vector<Executable*>& now = mNowExec;
    now.clear();
    if (!candidates(out, now)) return;
    out.moves.reserve(now.size() + 1);
    for (size_t i = 0; i < now.size(); ++i) {
      if (i > 0) {
        if (full)
          restore(s);
        else
          restoreFields(s.ids);
        if (full || mNested) {
          evaluate(full, s.ids);
          now[i] = nowAgain(i);
        }
      }
      Executable* e = now[i];
      out.moves.emplace_back();
      Move& m = out.moves.back();
      Known& known = knownOf(e);
      Label& label = labelOf(known, e);
      m.label = label.text.get();
      std::unique_ptr<TimedState> next(mPool.make());
      FieldMemo* memo = full ? nullptr : memoOf(known, e, label);
      const uint32_t* remembered = nullptr;
      if (memo != nullptr) {
        keyOf(known, s.ids);
        mKeyHash = FieldMemo::hashOf(mKey.data(), mKey.size());
        remembered = memo->find(mKey.data(), mKeyHash);
        if (remembered != nullptr && !mMemoCheck) {
          // Nothing runs: the model stays in the source state.
          recalled(known, s, *next, m, remembered);
          m.next = next.release();
          continue;
        }
      }
      e->actuate(NOW);
      e->execute(NOW);
      if (full)
        snapshot(s, *next, m);
      else
        readFields(s, *next, m, reached(known, e));
      if (memo != nullptr) remember(known, *memo, s, *next, remembered, *m.label);
      m.next = next.release();
    }
    if (mDelay) delayMove(full, s, out);
    global_prune = global_error = false;
    faulty_leaf = nullptr;
  }

  // The bounds learnt from the atoms whose code ran (every atom on the full road), and on the
  // fast road whether the source raises a flag; false when the exploration cannot go on.
  bool learnFrom(bool full, const TimedState& s) {
    if (full) {
      learnBounds();
    } else {
      learnTouched();
      mSourceFlagged = false;
      for (size_t k = 0; k < mAtoms.size(); ++k)
        if (mFlags[k][s.ids[k]] != 0) mSourceFlagged = true;
    }
    if (!mProblem.empty()) return false;
    // A value past a bound is merged by the bound: the memos' clock fields were read under
    // the old one.
    if (mMemoGrowths != mGrowths) forgetTransitions();
    return true;
  }

  // The move that lets one grid step pass.
  void delayMove(bool full, const TimedState& s, Expansion& out) {
    out.moves.emplace_back();
    Move& m = out.moves.back();
    m.label = &mDelayLabel;
    std::unique_ptr<TimedState> next(mPool.make());
    if (full) {
      next->clocks = s.clocks;
      delayed(next->clocks);
      wrap(*next, s.model()->copy());
    } else {
      next->ids = s.ids;
      next->hash = s.hash;
      const size_t atoms = mAtoms.size();
      for (size_t i = 0; i < mSlots.size(); ++i) {
        const Delayed& d = delayedId(i, s.ids[atoms + i]);
        next->ids[atoms + i] = d.after;
        next->hash += d.change;
      }
    }
    m.next = next.release();
  }

  // ---- The road of remembered evaluations ---------------------------------------------------
  // When every atom is declared with setBehaviourOnText() and every connector with
  // setGuardOnOffers() and setDataOnPorts() (a flat model without internal ports, no atom
  // written elsewhere), a connector's feasible list with its windows is a function of its
  // atoms' texts and clocks (their offers and constraints are, and its guard follows the
  // offers), and so are the dates the semantics filter reads of it: the earliest date each
  // interaction admits from now and its deadline. Such a state is expanded from memos alone:
  // each connector's list, by the fields of its atoms and their clocks, and each transition's
  // successor (the memo of transitions). The model is written and run only for what neither
  // memo holds yet: the state is restored (by difference) before the first such evaluation
  // or execution, and again after each execution. QUN_MEMO=check restores, evaluates and
  // executes everything and compares it with the memos.
  struct Known;
  struct Label;
  struct Offer {
    Interaction* in;
    QUN::Time next, deadline;
    Known* known;  // of its connector, and its label there
    Label* label;
    uint32_t place;  // its connector's in the root's array
    // Where mResults holds the transition's value (as the memo of transitions keeps it) from
    // every state of this list's fields: they include the transition's key.
    uint32_t result;
  };
  // Connectors that read the same fields share one memo: their lists, one after the other.
  struct GroupMemo {
    std::vector<uint32_t> connectors;  // places in the root's array, ascending
    std::vector<uint32_t> fields;      // their atoms, then these atoms' clocks
    std::unique_ptr<FieldMemo> lists;  // the fields to the place and length of the lists
    uint64_t mask = 0;                 // its fields, one bit each when there are at most 64
    // Its lists in the state expanded last.
    bool known = false;
    uint32_t lastPlace = 0, lastLength = 0;
  };


  void startRemembered() {
    Compound* root = mSched.mSystem;
    for (Atom* a : mAtoms)
      if (!a->behaviourOnText() || a->changedElsewhere() || !a->internalPorts().empty()) return;
    std::vector<GroupMemo> groups;
    for (size_t j = 0; j < mFlatConnectors.size(); ++j) {
      const ConnectorSeen& cs = mFlatConnectors[j];
      Connector* c = cs.connector;
      if (!c->guardOnOffers() || !c->dataOnPorts() || c != root->mConnectors[static_cast<int>(j)])
        return;
      std::vector<uint32_t> fields;
      for (uint32_t at : cs.ports) {
        auto atom = mAtomIndex.find(mPortSeen[at].port->atomHolder());
        if (atom == mAtomIndex.end()) return;
        if (std::find(fields.begin(), fields.end(), atom->second) == fields.end())
          fields.push_back(atom->second);
      }
      std::sort(fields.begin(), fields.end());
      const size_t atoms = fields.size();
      for (size_t i = 0; i < mSlots.size(); ++i)
        if (std::find(fields.begin(), fields.begin() + static_cast<long>(atoms), mSlots[i].atom) !=
            fields.begin() + static_cast<long>(atoms))
          fields.push_back(static_cast<uint32_t>(mAtoms.size() + i));
      size_t g = 0;
      while (g < groups.size() && groups[g].fields != fields) ++g;
      if (g == groups.size()) {
        groups.emplace_back();
        groups.back().fields = fields;
        groups.back().lists.reset(new FieldMemo(fields.size(), 2));
      }
      groups[g].connectors.push_back(static_cast<uint32_t>(j));
    }
    const size_t fields = mAtoms.size() + (mSlots.empty() ? 1 : mSlots.size());
    mMasked = fields <= 64;
    for (GroupMemo& g : groups)
      for (uint32_t f : g.fields) g.mask |= mMasked ? uint64_t(1) << f : 0;
    mGroups = std::move(groups);
    mRemembering = true;
  }

  // The model in state `s`: written where it differs from what it holds.
  void bringTo(const TimedState& s) { restoreFields(s.ids); }

  // Connector j evaluated alone in the state the model holds, as the whole walk evaluates it.
  void evaluateAlone(size_t j) {
    ConnectorSeen& cs = mFlatConnectors[j];
    evaluateOne(cs);
    // The flat road's record of this connector no longer tells what it was evaluated from.
    mFlatAll = true;
  }

  // The offers of connector j's list, appended to mOffers.
  void offersOf(size_t j) {
    Connector* c = mFlatConnectors[j].connector;
    if (c->mSubconn || !c->mLegal) return;
    for (Interaction* a = c->mFeasibleInter; a != nullptr; a = a->mNext)
      if (!a->mDominated) {
        Known& known = knownOf(a);
        mOffers.push_back(Offer{a, a->next(NOW), a->deadline(NOW), &known, &labelOf(known, a),
                                static_cast<uint32_t>(j), NONE});
      }
  }

  // The lists just made at `start` against the remembered ones at `place`.
  void checkOffers(const GroupMemo& g, uint32_t place, uint32_t length, size_t start) {
    const uint32_t made = static_cast<uint32_t>(mOffers.size() - start);
    bool same = made == length;
    for (uint32_t i = 0; same && i < made; ++i) {
      const Offer& a = mOffers[place + i];
      const Offer& b = mOffers[start + i];
      same = a.in == b.in && a.next == b.next && a.deadline == b.deadline;
    }
    mOffers.resize(start);
    if (same) return;
    std::string names;
    for (uint32_t j : g.connectors) {
      const char* name = mFlatConnectors[j].connector->name();
      names += names.empty() ? "" : ", ";
      names += name != nullptr ? name : "";
    }
    timedCheckFailed("the memo of connectors " + names +
                     " gives other feasible interactions or dates than evaluating them; their "
                     "atoms are declared with setBehaviourOnText() and they with "
                     "setGuardOnOffers(), but their code reads more than the atoms' texts and "
                     "clocks");
  }

  void expandRemembered(const TimedState& s, Expansion& out) {
    if (!learnFrom(false, s)) return;
    mTaken.clear();
    // Most groups read what they read in the state expanded before.
    uint64_t moved = ~uint64_t(0);
    if (mMasked && mLastIds.size() == s.ids.size()) {
      moved = 0;
      for (size_t f = 0; f < s.ids.size(); ++f)
        moved |= static_cast<uint64_t>(s.ids[f] != mLastIds[f]) << f;
    }
    mLastIds = s.ids;
    for (GroupMemo& g : mGroups) {
      const size_t width = g.fields.size();
      const bool same = g.known && !mMemoCheck && (g.mask & moved) == 0;
      uint32_t place = g.lastPlace, length = g.lastLength;
      if (!same) {
        keyOf(g.fields, s.ids);
        const uint64_t h = FieldMemo::hashOf(mKey.data(), width);
        const uint32_t* v = g.lists->find(mKey.data(), h);
        if (v != nullptr) {
          place = v[0];
          length = v[1];
        }
        if (v == nullptr || mMemoCheck) {
          bringTo(s);
          const size_t start = mOffers.size();
          for (uint32_t j : g.connectors) {
            evaluateAlone(j);
            offersOf(j);
          }
          const uint32_t made = static_cast<uint32_t>(mOffers.size() - start);
          if (v == nullptr) {
            place = static_cast<uint32_t>(start);
            length = made;
            const uint32_t value[2] = {place, length};
            g.lists->insert(mKey.data(), value, h);
          } else {
            checkOffers(g, place, length, start);
          }
        }
        g.lastPlace = place;
        g.lastLength = length;
        g.known = true;
      }
      for (uint32_t i = 0; i < length; ++i) mTaken.push_back(place + i);
    }
    // The semantics filter, as StandardSemantics applies it to these dates.
    QUN::Time deadline = QUN::Time::MAX;
    for (uint32_t i : mTaken)
      if (mOffers[i].deadline < deadline) deadline = mOffers[i].deadline;
    size_t kept = 0;
    mNowOffers.clear();
    for (uint32_t i : mTaken) {
      const Offer& o = mOffers[i];
      if (o.next == QUN::Time::MAX || o.next > deadline) continue;
      ++kept;
      if (o.next == NOW) mNowOffers.push_back(i);
    }
    if (!endsHere(out, kept != 0, deadline, !mNowOffers.empty())) return;
    // The legal list's order: the whole walk chains the connectors backwards, each list in
    // its own order (a connector's offers lie together, in that order).
    const auto legalOrder = [this](uint32_t a, uint32_t b) {
      const uint32_t pa = mOffers[a].place, pb = mOffers[b].place;
      return pa != pb ? pa > pb : a < b;
    };
    if (!std::is_sorted(mNowOffers.begin(), mNowOffers.end(), legalOrder))
      std::sort(mNowOffers.begin(), mNowOffers.end(), legalOrder);
    out.moves.reserve(mNowOffers.size() + 1);
    for (uint32_t i : mNowOffers) {
      Interaction* e = mOffers[i].in;
      out.moves.emplace_back();
      Move& m = out.moves.back();
      Known& known = *mOffers[i].known;
      Label& label = *mOffers[i].label;
      known.in = e;
      m.label = label.text.get();
      std::unique_ptr<TimedState> next(mPool.make());
      if (mOffers[i].result != NONE && !mMemoCheck) {
        recalled(known, s, *next, m, &mResults[mOffers[i].result]);
        m.next = next.release();
        continue;
      }
      FieldMemo* memo = memoOf(known, e, label);
      keyOf(known, s.ids);
      mKeyHash = FieldMemo::hashOf(mKey.data(), mKey.size());
      const uint32_t* remembered = memo->find(mKey.data(), mKeyHash);
      if (remembered == nullptr || mMemoCheck) {
        bringTo(s);
        evaluateAlone(mOffers[i].place);
        e->actuate(NOW);
        e->execute(NOW);
        readFields(s, *next, m, reached(known, e));
        remember(known, *memo, s, *next, remembered, *m.label);
        remembered = memo->find(mKey.data(), mKeyHash);
      } else {
        recalled(known, s, *next, m, remembered);
      }
      if (mOffers[i].result == NONE) {
        mOffers[i].result = static_cast<uint32_t>(mResults.size());
        mResults.insert(mResults.end(), remembered, remembered + known.keyFields.size() + 2);
      }
      m.next = next.release();
    }
    if (mDelay) delayMove(false, s, out);
    global_prune = global_error = false;
    faulty_leaf = nullptr;
  }

  // The full road's successor: a whole snapshot and the observer flags it raised.
  void snapshot(const TimedState& from, TimedState& next, Move& m) {
    global_prune = global_error = false;
    faulty_leaf = nullptr;
    Node* model = mSched.mSystem->getState();
    m.prune = global_prune;
    m.error = global_error;
    m.faulty = faulty_leaf;
    readClocks(&from.clocks, next.clocks);
    wrap(next, model);
  }

  // The checking road: the same state expanded on the full road must give the same endings,
  // labels, flags and successor texts.
  void check(const TimedState& s, const Expansion& fast) {
    TimedState whole;
    std::vector<Leaf*> leaves;
    whole.tree = buildTree(leaves);
    fill(leaves, s.ids);
    for (size_t i = 0; i < mSlots.size(); ++i)
      whole.clocks.push_back(mValues[i][s.ids[mAtoms.size() + i]]);
    const std::string from = whole.tree->text();
    Expansion full;
    expandOn(true, whole, full);
    if (full.ending != fast.ending)
      timedCheckFailed("the ending of state '" + from + "' differs from the full road's");
    if (full.moves.size() != fast.moves.size())
      timedCheckFailed("state '" + from + "' has " + std::to_string(fast.moves.size()) +
                       " transitions, on the full road " + std::to_string(full.moves.size()));
    for (size_t i = 0; i < full.moves.size(); ++i) {
      const Move& a = fast.moves[i];
      const Move& b = full.moves[i];
      const std::string at = "transition " + std::to_string(i) + " of state '" + from + "'";
      if (*a.label != *b.label)
        timedCheckFailed(at + " is '" + *a.label + "', on the full road '" + *b.label + "'");
      if (a.prune != b.prune || a.error != b.error)
        timedCheckFailed(at + " (" + *a.label + ") raises other observer flags");
      std::string spelt;
      for (size_t k = 0; k < a.next->ids.size(); ++k) spelt += fieldText(k, a.next->ids[k]);
      const std::string text = b.next->tree->text();
      if (spelt != text)
        timedCheckFailed(at + " (" + *a.label + ") leads to '" + spelt + "', on the full road '" +
                         text + "'");
      const char* ft = b.faulty != nullptr ? textOf(b.faulty) : nullptr;
      const char* fa = a.faultyAt >= 0 ? fieldText(a.faultyAt, a.next->ids[a.faultyAt]) : nullptr;
      if ((ft == nullptr) != (fa == nullptr) ||
          (ft != nullptr && std::strcmp(ft, fa) != 0))
        timedCheckFailed(at + " (" + *a.label + ") flags another atom");
    }
    // The full road wrote every atom: the model is in the state of its last execution.
    touchAll();
    const TimedState* last = &whole;
    for (const Move& m : full.moves)
      if (m.label != &mDelayLabel) last = m.next;
    size_t k = 0;
    visitLeaves(last->model(), [&](const Leaf* leaf) {
      mCur[k] = atomId(k, textOf(leaf));
      ++k;
      return true;
    });
  }

  // Atoms and fields of a model whose snapshot mirrors its component tree with a plain text
  // leaf per atom.
  bool mirrors(Compound* c, const Node* tree) {
    if (tree == nullptr || typeid(*tree) != typeid(Nonleaf)) return false;
    const Nonleaf* n = static_cast<const Nonleaf*>(tree);
    if (n->numChild != c->mComponents.count()) return false;
    for (int i = 0; i < n->numChild; ++i) {
      Component* comp = c->mComponents[i];
      const Node* child = n->children[i];
      if (comp->isCompound()) {
        mNested = true;
        if (!mirrors(static_cast<Compound*>(comp), child)) return false;
        continue;
      }
      if (!comp->isAtom() || child == nullptr || typeid(*child) != typeid(Leaf)) return false;
      const Atomleaf* a = static_cast<const Leaf*>(child)->aleaf;
      if (a == nullptr || typeid(*a) != typeid(Atomleaf) || a->value == nullptr) return false;
    }
    for (int i = 0; i < c->mConnectors.count(); ++i) {
      Connector* k = c->mConnectors[i];
      for (int j = 0; j < k->mPorts.count(); ++j)
        if (k->mPorts[j]->connHolder() != nullptr) mNested = true;
    }
    return true;
  }

  void startFields(TimedState& s) {
    const size_t atoms = mAtoms.size();
    const size_t fields = atoms + (mSlots.empty() ? 1 : mSlots.size());
    mStore.startVectors(fields);
    mIds.assign(mSlots.size(), std::vector<uint32_t>());
    mValues.assign(mSlots.size(), std::vector<ClockValue>());
    mFlags.assign(atoms, std::vector<char>());
    mCur.assign(atoms, NONE);
    mDelayed.assign(mSlots.size(), std::vector<Delayed>());
    mDelayedAt.assign(mSlots.size(), -1);
    for (size_t k = 0; k < atoms; ++k) mAtomIndex[mAtoms[k]] = static_cast<uint32_t>(k);
    mTouched.assign(atoms, 0);
    for (size_t k = 0; k < atoms; ++k)
      if (mAtoms[k]->changedElsewhere()) mElsewhere.push_back(static_cast<uint32_t>(k));
    mParts.resize(fields);
    mCodes.resize(fields);
    s.ids.assign(fields, 0);
    s.hash = 0;
    for (size_t k = 0; k < fields; ++k) s.hash += StateStore::fieldHash(k, 0);
    size_t k = 0;
    visitLeaves(s.model(), [&](const Leaf* leaf) {
      setField(s, k, atomId(k, textOf(leaf)));
      mCur[k] = s.ids[k];
      ++k;
      return true;
    });
    if (mSlots.empty())
      setField(s, atoms, mStore.intern(atoms, " @"));
    else
      for (size_t i = 0; i < mSlots.size(); ++i) setField(s, atoms + i, clockId(i, s.clocks[i]));
    // The initial state keeps its tree when a flag points into it.
    if (faulty_leaf == nullptr) {
      delete s.tree;
      s.tree = nullptr;
    }
  }

 public:
  // The number of the state, entering it as `candidate` when new.
  uint32_t enter(const TimedState& s, uint32_t candidate, bool& isNew) {
    if (!mFast) return mStore.enter(s.tree, candidate, isNew);
    if (mStore.byVectors()) return mStore.enter(s.ids.data(), s.hash, candidate, isNew);
    for (size_t k = 0; k < s.ids.size(); ++k) {
      const StateStore::Interned& t = mStore.interned(k, s.ids[k]);
      mParts[k].text = t.text;
      mCodes[k] = t.code;
    }
    return mStore.enter(mParts.data(), mCodes.data(), mParts.size(), candidate, isNew);
  }

 private:
  static constexpr uint32_t NONE = UINT32_MAX;

  void setField(TimedState& s, size_t k, uint32_t id) {
    s.hash += StateStore::fieldHash(k, id) - StateStore::fieldHash(k, s.ids[k]);
    s.ids[k] = id;
  }

  uint32_t atomId(size_t k, const char* text) {
    const uint32_t id = mStore.intern(k, text);
    if (id >= mFlags[k].size()) mFlags[k].resize(id + 1, 0);
    mFlags[k][id] = static_cast<char>(flagOf(text));
    return id;
  }

  uint32_t clockId(size_t i, const ClockValue& v) {
    const size_t code = static_cast<size_t>(v.value) * 4 + (v.above ? 2 : 0) + (v.stopped ? 1 : 0);
    std::vector<uint32_t>& ids = mIds[i];
    if (code < ids.size() && ids[code] != NONE) return ids[code];
    std::string text = i == 0 ? " @ " : " ";
    text += mSlots[i].name;
    text += v.stopped ? ':' : '=';
    if (v.above) text += '>';
    text += std::to_string(v.value);
    const uint32_t id = mStore.intern(mAtoms.size() + i, text.c_str());
    if (code >= ids.size()) ids.resize(code + 1, NONE);
    ids[code] = id;
    if (id >= mValues[i].size()) mValues[i].resize(id + 1);
    mValues[i][id] = v;
    return id;
  }

  void restoreFields(const std::vector<uint32_t>& ids) {
    for (size_t k = 0; k < mAtoms.size(); ++k) {
      if (mCur[k] == ids[k] && !mAtoms[k]->changedElsewhere()) continue;
      if (mScratch == nullptr) mScratch.reset(new Leaf(new Atomleaf()));
      // A leaf written anew each time: setState may read it as it likes.
      mScratch->aleaf->setVal(mStore.interned(k, ids[k]).text);
      mAtoms[k]->setState(mScratch.get());
      mCur[k] = ids[k];
      touch(k);
    }
    for (size_t i = 0; i < mSlots.size(); ++i) {
      // Read, not trusted: a setState above may have moved a clock.
      const uint32_t id = ids[mAtoms.size() + i];
      if (!holds(i, id)) setClock(i, mValues[i][id]);
    }
    if (mCheck) {
      // Writing only what differs must have been enough.
      KeptFlags kept;
      std::unique_ptr<Node> own(mSched.mSystem->getState());
      std::string spelt;
      for (size_t k = 0; k < mAtoms.size(); ++k) spelt += mStore.interned(k, ids[k]).text;
      if (own->text() != spelt)
        timedCheckFailed("after a restore the model is in '" + own->text() + "', not in '" +
                         spelt + "'");
    }
  }

  // The successor's fields after an execution from `from`, and its observer flags as a whole
  // snapshot raises them.
  void readFields(const TimedState& from, TimedState& next, Move& m,
                  const std::vector<uint32_t>& reachedAtoms) {
    next.ids = from.ids;
    next.hash = from.hash;
    for (uint32_t k : reachedAtoms) {
      touch(k);
      std::unique_ptr<Node> own(mAtoms[k]->getState());
      const Leaf* leaf = own != nullptr && own->isLeaf() ? static_cast<const Leaf*>(own.get())
                                                         : nullptr;
      const char* text = leaf != nullptr ? textOf(leaf) : nullptr;
      if (text == nullptr)
        timedCheckFailed(std::string("atom '") +
                         (mAtoms[k]->name() != nullptr ? mAtoms[k]->name() : "") +
                         "' gave a snapshot without a text after its initial one; explore it "
                         "with QUN_EXPLORE=full");
      uint32_t id = mCur[k];
      if (std::strcmp(text, mStore.interned(k, id).text) != 0) {
        id = atomId(k, text);
        mCur[k] = id;
      }
      if (id != next.ids[k]) setField(next, k, id);
    }
    const size_t atoms = mAtoms.size();
    for (size_t i = 0; i < mSlots.size(); ++i) {
      // A clock the execution left as the restore wrote it keeps its field.
      if (holds(i, from.ids[atoms + i])) continue;
      const ClockValue& was = mValues[i][from.ids[atoms + i]];
      const uint32_t id = clockId(i, readClock(i, &was));
      if (id != next.ids[atoms + i]) setField(next, atoms + i, id);
    }
    raiseFlags(next, m, reachedAtoms);
  }

  // The successor's observer flags, as a whole snapshot raises them: the last flagged atom is
  // the faulty one. From a source without flags only the atoms asked can raise one (in atom
  // order, as the whole scan).
  void raiseFlags(TimedState& next, Move& m, const std::vector<uint32_t>& reachedAtoms) {
    auto raise = [&](size_t k) {
      const int flag = mFlags[k][next.ids[k]];
      if (flag == 1) {
        m.prune = true;
        m.faultyAt = static_cast<int>(k);
      } else if (flag == 2) {
        m.error = true;
        m.faultyAt = static_cast<int>(k);
      }
    };
    if (mSourceFlagged)
      for (size_t k = 0; k < mAtoms.size(); ++k) raise(k);
    else
      for (uint32_t k : reachedAtoms) raise(k);
    mStore.prefetch(next.hash);
  }

  // What is kept of an executable by connector (an interaction) or by port: interactions are
  // made and dropped as evaluations go. One lookup per execution serves its label and the
  // atoms it reaches.
  struct Label {
    BitVector synced;
    std::unique_ptr<std::string> text;  // stays where it is: moves point to it
    std::unique_ptr<FieldMemo> memo;    // of the transitions of this port set
  };
  struct Known {
    Interaction* in = nullptr;  // of the last lookup
    std::deque<Label> labels;  // stays where it is: offers point to it
    std::vector<uint32_t> reached;
    bool reachedKnown = false;
    // The memo of transitions: whether it may serve, and its key's fields (the reached atoms,
    // then their clocks).
    int memo = -1;  // unknown
    std::vector<uint32_t> keyFields;
  };

  Known& knownOf(Executable* e) {
    Interaction* in = dynamic_cast<Interaction*>(e);
    const void* key = in != nullptr ? static_cast<const void*>(in->connector()) : e;
    Known& k = mKnown[key];
    k.in = in;
    return k;
  }

  // The label of an executable, made once per connector and port set (or port).
  Label& labelOf(Known& known, Executable* e) {
    const BitVector synced = known.in != nullptr ? known.in->synced() : BitVector();
    for (Label& l : known.labels)
      if (l.synced == synced) return l;
    known.labels.push_back(
        Label{synced, std::unique_ptr<std::string>(new std::string(e->label())), nullptr});
    return known.labels.back();
  }

  // ---- The memo of transitions -------------------------------------------------------------
  // With every atom an execution reaches declared with setBehaviourOnText() and its connector
  // with setDataOnPorts(), and the model flat, what the execution does is a function of the
  // port set that runs and of the reached atoms' texts and clocks: in timed exploration an
  // atom's clocks are fields of its state as its text is, and the declaration covers them (the
  // atom's code reads and writes its own text and clocks, nothing else). The memo keeps, by
  // port set, the fields of those atoms and clocks after the execution by their fields before.
  // A value past a clock's bound depends on the bound: the memo is forgotten when one grows.
  FieldMemo* memoOf(Known& known, Executable* e, Label& label) {
    if (known.memo < 0) {
      known.memo = 0;
      const std::vector<uint32_t>& reach = reached(known, e);
      bool declared = mFlat && mMemoUse;
      if (known.in != nullptr)
        declared = declared && known.in->connector()->dataOnPorts();
      else
        declared = declared && dynamic_cast<Port*>(e) != nullptr;
      for (uint32_t k : reach)
        if (!mAtoms[k]->behaviourOnText() || mAtoms[k]->changedElsewhere()) declared = false;
      if (declared) {
        known.memo = 1;
        known.keyFields = reach;
        for (size_t i = 0; i < mSlots.size(); ++i)
          if (std::find(reach.begin(), reach.end(), mSlots[i].atom) != reach.end())
            known.keyFields.push_back(static_cast<uint32_t>(mAtoms.size() + i));
      }
    }
    if (known.memo == 0) return nullptr;
    // The value: the fields after, then the change of the vector's hash in two words.
    if (label.memo == nullptr)
      label.memo.reset(new FieldMemo(known.keyFields.size(), known.keyFields.size() + 2));
    return label.memo.get();
  }

  void keyOf(const Known& known, const std::vector<uint32_t>& ids) { keyOf(known.keyFields, ids); }
  void keyOf(const std::vector<uint32_t>& fields, const std::vector<uint32_t>& ids) {
    mKey.clear();
    for (uint32_t f : fields) mKey.push_back(ids[f]);
  }

  // The successor from the memo: the source's fields with the remembered ones written over.
  void recalled(const Known& known, const TimedState& from, TimedState& next, Move& m,
                const uint32_t* remembered) {
    next.ids = from.ids;
    const size_t n = known.keyFields.size();
    for (size_t j = 0; j < n; ++j) next.ids[known.keyFields[j]] = remembered[j];
    next.hash = from.hash + (static_cast<uint64_t>(remembered[n]) |
                             static_cast<uint64_t>(remembered[n + 1]) << 32);
    raiseFlags(next, m, known.reached);
  }

  // Keeps what the execution gave, or, when checking, compares it with what the memo gave.
  void remember(const Known& known, FieldMemo& memo, const TimedState& from,
                const TimedState& next, const uint32_t* remembered, const std::string& label) {
    const size_t n = known.keyFields.size();
    mValue.resize(n + 2);
    uint64_t change = 0;
    for (size_t j = 0; j < n; ++j) {
      const uint32_t f = known.keyFields[j];
      mValue[j] = next.ids[f];
      change += StateStore::fieldHash(f, next.ids[f]) - StateStore::fieldHash(f, from.ids[f]);
    }
    mValue[n] = static_cast<uint32_t>(change);
    mValue[n + 1] = static_cast<uint32_t>(change >> 32);
    if (remembered == nullptr) {
      memo.insert(mKey.data(), mValue.data(), mKeyHash);
      return;
    }
    for (size_t j = 0; j < known.keyFields.size(); ++j) {
      if (remembered[j] == mValue[j]) continue;
      const uint32_t f = known.keyFields[j];
      const std::string what =
          f < mAtoms.size()
              ? std::string("the atom ") + (mAtoms[f]->name() != nullptr ? mAtoms[f]->name() : "")
              : "the clock " + mSlots[f - mAtoms.size()].name;
      timedCheckFailed("after " + label + " the memo of transitions gives " + what + " \"" +
                       fieldText(f, remembered[j]) + "\" where executing gives \"" +
                       fieldText(f, mValue[j]) +
                       "\"; its atoms are declared with setBehaviourOnText() and its connectors "
                       "with setDataOnPorts(), but their code reads or writes more than the "
                       "atoms' texts and clocks");
    }
  }

  void forgetTransitions() {
    for (auto& k : mKnown)
      for (Label& l : k.second.labels)
        if (l.memo != nullptr) l.memo->clear();
    for (Offer& o : mOffers) o.result = NONE;
    mResults.clear();
    mMemoGrowths = mGrowths;
  }

  // The atoms an execution of `e` can have written: those of the connector's ports (an
  // interaction) or the port's atom, and those marked as written elsewhere; every atom when a
  // port of the connector is another connector's.
  const std::vector<uint32_t>& reached(Known& known, Executable* e) {
    if (known.reachedKnown) return known.reached;
    std::vector<uint32_t> atoms;
    bool all = false;
    auto add = [&](const Atom* a) {
      auto at = mAtomIndex.find(a);
      if (a == nullptr || at == mAtomIndex.end()) {
        all = true;
        return;
      }
      atoms.push_back(at->second);
    };
    if (known.in != nullptr) {
      Connector* c = known.in->connector();
      for (int i = 0; i < c->mPorts.count(); ++i) add(c->mPorts[i]->atomHolder());
    } else if (Port* p = dynamic_cast<Port*>(e)) {
      add(p->atomHolder());
    } else {
      all = true;
    }
    for (size_t k = 0; k < mAtoms.size(); ++k)
      if (all || mAtoms[k]->changedElsewhere()) atoms.push_back(static_cast<uint32_t>(k));
    std::sort(atoms.begin(), atoms.end());
    atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
    known.reached = std::move(atoms);
    known.reachedKnown = true;
    return known.reached;
  }

  // A tree of the model's shape with the clocks' leaf, its leaves in `leaves` (the atoms' in
  // field order, then the clocks'), their texts unset.
  Node* buildTree(std::vector<Leaf*>& leaves) {
    leaves.clear();
    std::unique_ptr<Nonleaf> n(new Nonleaf(2));
    n->setChild(nullptr, 0);
    n->setChild(nullptr, 1);
    n->setChild(shapeOf(mSched.mSystem, leaves), 0);
    Leaf* clocks = new Leaf(new Atomleaf(""));
    n->setChild(clocks, 1);
    leaves.push_back(clocks);
    return n.release();
  }

  // Writes the texts of `ids` into the leaves of a tree of buildTree.
  void fill(const std::vector<Leaf*>& leaves, const std::vector<uint32_t>& ids) {
    const size_t atoms = mAtoms.size();
    for (size_t k = 0; k < atoms; ++k) leaves[k]->aleaf->setVal(fieldText(k, ids[k]));
    mClockText.clear();
    for (size_t k = atoms; k < ids.size(); ++k) mClockText += fieldText(k, ids[k]);
    leaves[atoms]->aleaf->setVal(mClockText.c_str());
  }

  Node* shapeOf(Compound* c, std::vector<Leaf*>& leaves) {
    const int n = c->mComponents.count();
    std::unique_ptr<Nonleaf> tree(new Nonleaf(n));
    for (int i = 0; i < n; ++i) tree->setChild(nullptr, i);
    for (int i = 0; i < n; ++i) {
      Component* comp = c->mComponents[i];
      if (comp->isCompound()) {
        tree->setChild(shapeOf(static_cast<Compound*>(comp), leaves), i);
      } else {
        Leaf* leaf = new Leaf(new Atomleaf(""));
        tree->setChild(leaf, i);
        leaves.push_back(leaf);
      }
    }
    return tree.release();
  }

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
      mSlots.push_back(ClockSlot{clk, name, mAtoms.size() - 1});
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
    // Read in place: this runs for every constraint of every atom whose code ran.
    for (const Interval& in : c->mIntervals)
      for (const QUN::Time* t : {&in.mLow, &in.mHigh})
        if (!t->isInfinite() && t->value() > b) b = t->value();
    if (b < 0) return;
    // An atom's constraints are mostly on its own clock: the last clock found is tried first.
    if (!mLastKnown || c->clock() != mLastClock) {
      mLastClock = c->clock();
      auto found = mSlotOf.find(mLastClock);
      mLastSlot = found != mSlotOf.end() ? found->second : NONE;
      mLastKnown = true;
    }
    if (mLastSlot == NONE) {
      if (mProblem.empty())
        mProblem = std::string("a timing constraint of atom '") +
                   (a->name() != nullptr ? a->name() : "") +
                   "' is measured on no clock of an atom; timed exploration follows the "
                   "atoms' own clocks only";
      return;
    }
    ClockSlot& slot = mSlots[mLastSlot];
    if (b <= slot.bound) return;
    if (slot.merged && mProblem.empty() && b / mStep + 1 > pastBound(mLastSlot))
      mProblem = "the largest bound of clock '" + slot.name + "' grew to " +
                 std::to_string(b) + "us after values past its old bound " +
                 std::to_string(slot.bound < 0 ? 0 : slot.bound) +
                 "us were merged; give its atom that constraint from its initialisation on";
    slot.bound = b;
    ++mGrowths;
    mGrowth = "the largest bound of clock '" + slot.name + "' grew to " + std::to_string(b) + "us";
  }

  void touch(size_t k) {
    if (mFlat && !mRan[k]) {
      mRan[k] = 1;
      mRanList.push_back(static_cast<uint32_t>(k));
    }
    if (mTouched[k]) return;
    mTouched[k] = 1;
    mTouchedList.push_back(static_cast<uint32_t>(k));
  }

  void touchAll() {
    for (size_t k = 0; k < mAtoms.size(); ++k) touch(k);
  }

  // learnBounds over the touched atoms and those written elsewhere, in atom order as it goes.
  void learnTouched() {
    for (uint32_t k : mElsewhere) touch(k);
    std::sort(mTouchedList.begin(), mTouchedList.end());
    for (uint32_t k : mTouchedList) {
      const Atom* a = mAtoms[k];
      // A constraint is often both the atom's and a port's: noting it again learns nothing.
      mNoted.clear();
      auto once = [&](const Constraint* c) {
        if (c == nullptr || std::find(mNoted.begin(), mNoted.end(), c) != mNoted.end()) return;
        mNoted.push_back(c);
        note(a, c);
      };
      for (int i = 0; i < a->mConstraints.count(); ++i) once(a->mConstraints[i]);
      for (int i = 0; i < a->mPorts.count(); ++i) once(a->mPorts[i]->constraint());
      mTouched[k] = 0;
    }
    mTouchedList.clear();
  }

  void learnBounds() {
    for (const Atom* a : mAtoms) {
      for (int i = 0; i < a->mConstraints.count(); ++i) note(a, a->mConstraints[i]);
      for (int i = 0; i < a->mPorts.count(); ++i) note(a, a->mPorts[i]->constraint());
    }
  }

  // Whether clock i is exactly as setClock leaves it for field `id`: the logical clock stays
  // at 0, so its reading and whether it is stopped are all of its state.
  bool holds(size_t i, uint32_t id) const {
    const ClockValue& v = mValues[i][id];
    const Clock* c = mSlots[i].clock;
    return c->isStopped() == v.stopped && c->time().value() == v.value * mStep;
  }

  // The field of clock i one step after field `id`; kept per clock while its bound stays.
  // With the change of the vector's hash from `id` to it.
  const Delayed& delayedId(size_t i, uint32_t id) {
    std::vector<Delayed>& known = mDelayed[i];
    if (mDelayedAt[i] != mSlots[i].bound) {
      known.clear();
      mDelayedAt[i] = mSlots[i].bound;
    }
    if (id < known.size() && known[id].after != NONE) return known[id];
    ClockValue v = mValues[i][id];
    delayOne(i, v);
    const uint32_t after = clockId(i, v);
    const size_t k = mAtoms.size() + i;
    if (id >= known.size()) known.resize(id + 1, Delayed{NONE, 0});
    known[id] = Delayed{after, StateStore::fieldHash(k, after) - StateStore::fieldHash(k, id)};
    return known[id];
  }

  void setClock(size_t i, const ClockValue& v) {
    Clock* c = mSlots[i].clock;
    if (v.stopped && !c->isStopped()) c->stop();
    if (!v.stopped && c->isStopped()) c->go();
    c->setTime(QUN::Time(static_cast<long long>(v.value * mStep)));
  }

  void restore(const TimedState& s) {
    mSched.mSystem->setState(s.model());
    for (size_t i = 0; i < mSlots.size(); ++i) setClock(i, s.clocks[i]);
  }

  // ---- The flat road of evaluation ---------------------------------------------------------
  // For a model of atoms under one compound without priorities, evaluation goes connector by
  // connector as the whole walk does, but evaluates again only the connectors whose feasible
  // list may differ from the one they hold. What a list is made of: the guard and the kind of
  // the connector (isBroadcast, complete), the ports' offers and their timing constraints, and
  // the readings of the clocks those constraints are measured on (the compound's clock stays
  // at 0). Grounds, as for the rest of the fast road: only an atom's own code changes its
  // offers and constraints, so an atom whose code did not run keeps its ports as they were;
  // and a connector whose atoms did not run keeps its evaluation, as on the untimed
  // incremental road. A connector declared with setGuardOnOffers() (guard and kind functions
  // of the offered ports, without effects) keeps it even when its atoms ran, as long as its
  // ports' offers and constraints read as before; its up() then runs again, as an evaluation
  // would run it, for the data dn() hands down. The clocks: a connector is evaluated again when
  // a clock that a constraint of its evaluation read holds another field than then.
  // QUN_MEMO=off evaluates the whole model every time, QUN_MEMO=check does both and compares.
  struct PortSeen {
    Port* port = nullptr;
    bool synced = false;
    const Constraint* constraint = nullptr;
    const GenericClock* clock = nullptr;
    const GenericClock* display = nullptr;
    QUN::Time delay;
    bool domination = false;
    std::vector<Interval> windows;
    std::vector<uint32_t> connectors;  // places in mFlatConnectors
  };
  struct ConnectorSeen {
    Connector* connector = nullptr;
    bool declared = false;
    bool stale = true;    // evaluate again
    bool ran = true;      // some atom of its ports ran since its evaluation
    std::vector<uint32_t> clocks;  // slots its evaluation read
    std::vector<uint32_t> ports;   // places in mPortSeen
  };

  static bool sameInterval(const Interval& a, const Interval& b) {
    return a.mLow == b.mLow && a.mHigh == b.mHigh && a.mDominated == b.mDominated &&
           a.mUrgency == b.mUrgency && a.mObservable == b.mObservable;
  }

  // Whether the port reads as `seen` holds it; if not, `seen` takes what it reads.
  static bool portKept(PortSeen& seen) {
    const Port* p = seen.port;
    const Constraint* k = p->mConstraint;
    bool kept = p->mSynced == seen.synced && k == seen.constraint;
    if (kept && k != nullptr) {
      kept = k->mClock == seen.clock && k->mDisplayClock == seen.display &&
             k->mDelay == seen.delay && k->mDomination == seen.domination &&
             k->mIntervals.size() == seen.windows.size();
      for (size_t i = 0; kept && i < seen.windows.size(); ++i)
        kept = sameInterval(k->mIntervals[i], seen.windows[i]);
    }
    if (kept) return true;
    seen.synced = p->mSynced;
    seen.constraint = k;
    if (k != nullptr) {
      seen.clock = k->mClock;
      seen.display = k->mDisplayClock;
      seen.delay = k->mDelay;
      seen.domination = k->mDomination;
      seen.windows = k->mIntervals;
    }
    return false;
  }

  void startFlat(bool check) {
    Compound* root = mSched.mSystem;
    if (mNested || root->mPriorities.count() > 0 || root->mConnectors.count() == 0) return;
    for (int i = 0; i < root->mComponents.count(); ++i)
      if (!root->mComponents[i]->isAtom()) return;
    std::unordered_map<const Port*, uint32_t> portAt;
    std::unordered_map<const Atom*, uint32_t> atomAt;
    for (size_t k = 0; k < mAtoms.size(); ++k) atomAt[mAtoms[k]] = static_cast<uint32_t>(k);
    mAtomPorts.assign(mAtoms.size(), std::vector<uint32_t>());
    mAtomConnectors.assign(mAtoms.size(), std::vector<uint32_t>());
    std::vector<ConnectorSeen> seen(static_cast<size_t>(root->mConnectors.count()));
    for (size_t j = 0; j < seen.size(); ++j) {
      Connector* c = root->mConnectors[static_cast<int>(j)];
      seen[j].connector = c;
      seen[j].declared = c->guardOnOffers();
      for (int i = 0; i < c->mPorts.count(); ++i) {
        Port* p = c->mPorts[i];
        auto atom = atomAt.find(p->atomHolder());
        if (p->atomHolder() == nullptr || atom == atomAt.end()) return;
        auto found = portAt.find(p);
        uint32_t at = 0;
        if (found == portAt.end()) {
          at = static_cast<uint32_t>(mPortSeen.size());
          portAt[p] = at;
          mPortSeen.emplace_back();
          mPortSeen.back().port = p;
          mAtomPorts[atom->second].push_back(at);
        } else {
          at = found->second;
        }
        std::vector<uint32_t>& over = mPortSeen[at].connectors;
        if (std::find(over.begin(), over.end(), j) == over.end())
          over.push_back(static_cast<uint32_t>(j));
        seen[j].ports.push_back(at);
        std::vector<uint32_t>& of = mAtomConnectors[atom->second];
        if (std::find(of.begin(), of.end(), j) == of.end()) of.push_back(static_cast<uint32_t>(j));
      }
    }
    mFlatConnectors = std::move(seen);
    mRan.assign(mAtoms.size(), 0);
    mSeenClock.assign(mSlots.size(), NONE);
    mClockMoved.assign(mSlots.size(), 0);
    mFlat = true;
    mFlatAll = true;
    mFlatCheck = check;
  }

  // The connector's evaluation, as the whole walk makes it; the slots of the clocks it read.
  void evaluateOne(ConnectorSeen& cs) {
    Connector* c = cs.connector;
    c->eval(false);
    activation::cleanUp(c);
    // Only the incremental activation reads the flag: down, an execution's link resets of
    // this connector return at once.
    c->mEval = false;
    cs.stale = false;
    cs.ran = false;
    cs.clocks.clear();
    // A broadcast reads the constraints of its offered ports only; a connector that is not
    // declared may be of either kind from one evaluation to the next.
    const bool offeredOnly = cs.declared && c->isBroadcast();
    for (uint32_t at : cs.ports) {
      const Port* p = mPortSeen[at].port;
      if (p->mConstraint == nullptr || (offeredOnly && !p->mSynced)) continue;
      auto slot = mSlotOf.find(p->mConstraint->mClock);
      // A constraint on a clock that is no field: its readings are not followed.
      const uint32_t i = slot != mSlotOf.end() ? static_cast<uint32_t>(slot->second) : NONE;
      if (std::find(cs.clocks.begin(), cs.clocks.end(), i) == cs.clocks.end())
        cs.clocks.push_back(i);
    }
  }

  Connector* evaluateFlat(const std::vector<uint32_t>& ids) {
    const size_t atoms = mAtoms.size();
    for (uint32_t k : mElsewhere) touch(k);
    if (mFlatAll) {
      for (PortSeen& p : mPortSeen) portKept(p);
      for (ConnectorSeen& cs : mFlatConnectors) cs.stale = true;
      for (uint32_t k : mRanList) mRan[k] = 0;
      mRanList.clear();
    }
    for (uint32_t k : mRanList) {
      mRan[k] = 0;
      for (uint32_t j : mAtomConnectors[k]) {
        ConnectorSeen& cs = mFlatConnectors[j];
        cs.ran = true;
        if (!cs.declared) cs.stale = true;
      }
      for (uint32_t at : mAtomPorts[k]) {
        PortSeen& p = mPortSeen[at];
        if (portKept(p)) continue;
        for (uint32_t j : p.connectors) mFlatConnectors[j].stale = true;
      }
    }
    mRanList.clear();
    for (size_t i = 0; i < mSlots.size(); ++i) {
      const uint32_t id = ids[atoms + i];
      mClockMoved[i] = id != mSeenClock[i];
      mSeenClock[i] = id;
    }
    Connector* legal = nullptr;
    for (ConnectorSeen& cs : mFlatConnectors) {
      Connector* c = cs.connector;
      if (!cs.stale && !mFlatAll)
        for (uint32_t i : cs.clocks)
          if (i == NONE || mClockMoved[i]) {
            cs.stale = true;
            break;
          }
      if (cs.stale || mFlatAll) {
        evaluateOne(cs);
      } else if (cs.ran) {
        if (c->mFeasibleInter != nullptr) c->up();
        cs.ran = false;
      }
      if (!c->mSubconn && c->mLegal) {
        c->mNext = legal;
        legal = c;
      } else {
        c->mNext = nullptr;
      }
    }
    mFlatAll = false;
    // The atoms' timed internal ports, as the whole walk chains them.
    Port* internals = nullptr;
    for (Atom* a : mAtoms)
      for (Port* port : a->internalPorts())
        if (port->mInternal && port->mSynced && port->mConstraint != nullptr) {
          port->mNext = internals;
          internals = port;
        }
    mSched.mSystem->setInternals(internals);
    activation::chainsTouched();
    if (mFlatCheck) checkFlat(legal);
    return legal;
  }

  std::string describeFlat(Connector* legal) {
    std::ostringstream out;
    out << "legal:";
    for (Connector* c = legal; c != nullptr; c = c->mNext) out << " " << c->name();
    out << "\ninternals:";
    for (Port* p = mSched.mSystem->internals(); p != nullptr; p = p->mNext) out << " " << p->label();
    out << "\n";
    for (const ConnectorSeen& cs : mFlatConnectors) {
      out << cs.connector->name() << (cs.connector->mLegal ? " legal" : "") << ":";
      activation::describeFeasible(out, cs.connector);
      out << "\n";
    }
    return out.str();
  }

  // The flat road's evaluation against the whole walk's, in the same state.
  void checkFlat(Connector* legal) {
    const std::string flat = describeFlat(legal);
    Connector* whole = mSched.mSystem->activate(false);
    const std::string reference = describeFlat(whole);
    if (flat != reference) {
      std::string state;
      for (size_t k = 0; k < mAtoms.size(); ++k) state += mStore.interned(k, mCur[k]).text;
      timedCheckFailed("the evaluation of the connectors that changed differs from the whole "
                       "evaluation in '" + state + "':\n" + flat + "whole:\n" + reference);
    }
    // The whole walk left every connector evaluated from the ports as they read now, which is
    // what the flat road holds: nothing to evaluate again.
    for (ConnectorSeen& cs : mFlatConnectors) cs.connector->mEval = false;
  }

  // The run loop's first filtering at the date of the state whose fields are `ids` (whole on
  // the full road).
  void evaluate(bool full, const std::vector<uint32_t>& ids) {
    Connector* legal = nullptr;
    if (!full && mFlat) {
      legal = evaluateFlat(ids);
    } else {
      legal = mSched.mSystem->activate(false);
      // Every list is of this evaluation now, not of what the flat road saw last.
      mFlatAll = true;
    }
    mView.initialize(legal, mSched.mSystem->internals());
    mView.unmarkAll();
    mWait.setLow(NOW);
    mWait.setHigh(QUN::Time::MAX);
    mSemantics.filter(mView, mWait);
  }

  // Clock i after an execution from a state where it was `from` (null: the initial state).
  ClockValue readClock(size_t i, const ClockValue* from) {
    Clock* c = mSlots[i].clock;
    const long long t = c->time().value();
    ClockValue v;
    v.stopped = c->isStopped();
    // A value past the bound that the step left alone stays where it was.
    if (from != nullptr && from->above && t == from->value * mStep) {
      v.value = from->value;
      v.above = true;
      return v;
    }
    const long long steps = t < 0 ? 0 : t / mStep;
    if (steps > pastBound(i)) {
      v.value = pastBound(i) + 1;
      v.above = true;
      mSlots[i].merged = true;
    } else {
      v.value = steps;
    }
    return v;
  }

  void readClocks(const std::vector<ClockValue>* from, std::vector<ClockValue>& out) {
    out.assign(mSlots.size(), ClockValue());
    for (size_t i = 0; i < mSlots.size(); ++i)
      out[i] = readClock(i, from != nullptr ? &(*from)[i] : nullptr);
  }

  void delayOne(size_t i, ClockValue& v) {
    if (v.stopped || v.above) return;
    if (v.value < pastBound(i)) {
      ++v.value;
    } else {
      v.value = pastBound(i) + 1;
      v.above = true;
      mSlots[i].merged = true;
    }
  }

  void delayed(std::vector<ClockValue>& clocks) {
    for (size_t i = 0; i < mSlots.size(); ++i) delayOne(i, clocks[i]);
  }

  // " @ P1.x=3 P2.x=>5": after the model's text; a stopped clock shows ':' for '='.
  void wrap(TimedState& s, Node* model) {
    std::string text = " @";
    for (size_t i = 0; i < mSlots.size(); ++i) {
      text += ' ';
      text += mSlots[i].name;
      text += s.clocks[i].stopped ? ':' : '=';
      if (s.clocks[i].above) text += '>';
      text += std::to_string(s.clocks[i].value);
    }
    Nonleaf* n = new Nonleaf(2);
    n->setChild(model, 0);
    n->setChild(nullptr, 1);
    s.tree = n;
    n->setChild(new Leaf(new Atomleaf(text.c_str())), 1);
  }

  // Declared first, so that it goes last: the expansions handed out drop their states into it.
  StatePool mPool;
  Scheduler& mSched;
  long long mStep;
  StateStore& mStore;
  SimuClock mSimu;
  LogicalClock mLogical;
  StandardSemantics mSemantics;
  Executables mView;
  Interval mWait;
  std::vector<Atom*> mAtoms;
  std::vector<ClockSlot> mSlots;
  std::unordered_map<const GenericClock*, size_t> mSlotOf;
  const GenericClock* mLastClock = nullptr;
  size_t mLastSlot = 0;
  bool mLastKnown = false;
  std::string mProblem;
  std::vector<unsigned> mNow;  // the candidates' places in the view
  std::vector<Executable*> mNowExec;
  bool mDelay = false;         // time may pass one step
  uint64_t mGrowths = 0;       // of any clock's largest bound
  std::string mGrowth;         // the last one

  // The fast road's.
  bool mFast = false, mCheck = false;
  bool mNested = false;  // some connector reaches another's port, or a compound holds one
  std::vector<uint32_t> mCur;                  // per atom, the id of the text the model holds
  std::vector<std::vector<Delayed>> mDelayed;  // per clock and field, the field a step later
  std::vector<long long> mDelayedAt;            // per clock, the bound mDelayed was made for
  std::vector<std::vector<char>> mFlags;       // per atom and id, flagOf its text
  std::vector<std::vector<uint32_t>> mIds;     // per clock, the field id of each value's code
  std::vector<std::vector<ClockValue>> mValues;  // per clock, the value of each field id
  std::unique_ptr<Leaf> mScratch;
  std::vector<AtomText> mParts;
  std::vector<TextCode> mCodes;
  Node* mRecord = nullptr;
  std::vector<Leaf*> mRecordLeaves;
  std::string mClockText;
  std::unordered_map<const Atom*, uint32_t> mAtomIndex;
  std::vector<char> mTouched;  // per atom: its code ran since bounds were last learnt
  std::vector<const Constraint*> mNoted;  // of the atom whose bounds are being learnt
  bool mSourceFlagged = false;            // some atom of the state expanded raises a flag
  std::vector<uint32_t> mTouchedList, mElsewhere;
  std::unordered_map<const void*, Known> mKnown;
  const std::string mDelayLabel;

  // The road of remembered evaluations'.
  bool mRemembering = false;
  std::vector<GroupMemo> mGroups;
  bool mMasked = false;              // at most 64 fields: groups tell moves by their masks
  std::vector<uint32_t> mLastIds;    // the fields of the state expanded last
  std::vector<Offer> mOffers;                  // the remembered lists, one after the other
  std::vector<uint32_t> mTaken, mNowOffers;    // places in mOffers
  std::vector<uint32_t> mResults;              // the offers' transitions' values

  // The memo of transitions'.
  bool mMemoUse = false, mMemoCheck = false;
  uint64_t mMemoGrowths = 0;
  std::vector<uint32_t> mKey, mValue;
  uint64_t mKeyHash = 0;

  // The flat road of evaluation's.
  bool mFlat = false, mFlatAll = true, mFlatCheck = false;
  std::vector<PortSeen> mPortSeen;              // every port of a connector, as last read
  std::vector<ConnectorSeen> mFlatConnectors;   // the root's, in array order
  std::vector<std::vector<uint32_t>> mAtomPorts, mAtomConnectors;  // per atom
  std::vector<char> mRan;                       // per atom: its code ran since the evaluation
  std::vector<uint32_t> mRanList;
  std::vector<uint32_t> mSeenClock;             // per clock, its field at the evaluation
  std::vector<char> mClockMoved;
};

// What both traversals share.
struct Run {
  Run(Scheduler& s, TimedModel& m, StateStore& st)
      : sched(s), model(m), store(st), writer(s), progress(s, counters, writer) {}

  void start() {
    writer.placeholder();
    counters.restart();
    progress.start();
  }

  // The number of `state`'s text, entering it when new; counts the transition.
  // Numbers the state; the transition is counted with its records, by the caller.
  uint32_t enter(TimedState* state, bool& isNew) {
    const uint32_t number = model.enter(*state, counters.totalNodes, isNew);
    if (isNew) state->index = number;
    return number;
  }

  // The record of a state from which time cannot pass and nothing can run on the grid.
  void urgencyRecord(uint32_t number, const path_list* path) { writer.urgencyRecord(number, path); }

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
  StateStore& store;
  Counters counters;
  RecordWriter writer;
  ProgressMonitor progress;
  bool mReported = false;
};

inline void prefetchState(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

void breadthFirst(Scheduler& s, TimedModel& model, StateStore& store) {
  Run x(s, model, store);
  std::deque<TimedState*> queue;
  TimedState* errorState = nullptr;
  TimedState* present = nullptr;
  Expansion ex;
  try {
    TimedState* initial = model.initialState();
    bool isNew = false;
    model.enter(*initial, 0, isNew);
    queue.push_back(initial);
    x.start();
    while (!queue.empty() && !global_error) {
      if (!x.progress.next(queue.size())) break;
      present = queue.front();
      queue.pop_front();
      // The next states' fields load while this one is expanded: a queued state was made
      // long ago, and its fields are the first thing its expansion reads.
      if (!queue.empty()) {
        prefetchState(queue.front()->ids.data());
        if (queue.size() > 1) prefetchState(queue[1]);
      }
      // No tree when nothing is written: filling one costs as much as a restore.
      if (x.writer.enabled()) x.writer.stateRecord(present->index, model.recordTree(*present));
      ex.clear();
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
          model.ownTree(*errorState, m.faultyAt);
          break;
        }
        if (x.counters.full()) {
          x.progress.stopOutOfNumbers();
          break;
        }
        bool isNew = false;
        const uint32_t number = x.enter(m.next, isNew);
        const bool pruned = isNew && m.prune;
        const Node* tree = nullptr;
        if (pruned) {
          faulty_leaf = m.faulty;
          tree = model.recordTree(*m.next, m.faultyAt);
        }
        x.writer.successorRecords(present->index, *m.label, number, nullptr, tree, nullptr);
        faulty_leaf = nullptr;
        x.counters.counted(isNew, pruned);
        if (!isNew || pruned) continue;
        queue.push_back(m.next);
        m.next = nullptr;
      }
      model.drop(present);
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
    if (stopped) x.writer.stateRecord(q->index, model.recordTree(*q));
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
  DepthFirst(Scheduler& s, TimedModel& m, StateStore& st) : x(s, m, st) {}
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
  const std::string* mLastLabel = nullptr;  // labels stay where they are for the run
  // Expansions done with, kept for the next states (their moves keep their room).
  static constexpr size_t kSpareExpansions = 64;
  std::vector<std::unique_ptr<Expansion>> mSpare;
};

void DepthFirst::run() {
  try {
    TimedState* initial = x.model.initialState();
    bool isNew = false;
    x.model.enter(*initial, 0, isNew);
    x.writer.stateRecord(0, x.model.recordTree(*initial));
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
  std::unique_ptr<Expansion> ex;
  if (mSpare.empty()) {
    ex.reset(new Expansion);
  } else {
    ex = std::move(mSpare.back());
    mSpare.pop_back();
  }
  x.model.expand(*state, *ex);
  if (!x.model.problem().empty()) return 0;
  if (ex->ending != Ending::NONE) {
    mStack.push_back({state, nullptr, static_cast<int>(ex->ending)});
    state->refs = 1;
    return 1;
  }
  const int n = static_cast<int>(ex->moves.size());
  if (n == 0) return 0;
  const size_t before = mStack.size();
  try {
    for (int k = 0; k < n; ++k) mStack.push_back({state, ex.get(), k});
  } catch (const std::bad_alloc&) {
    // Memory ran out: the caller still owns the state, and nothing refers to it.
    mStack.resize(before);
    throw;
  }
  ex.release();
  state->refs = n;
  return n;
}

void DepthFirst::release(const Pending& r) {
  if (--r.from->refs > 0) return;
  // The records of a state share its expansion: the last one taken drops it, keeping the
  // room of its moves for another state.
  if (r.moves != nullptr) {
    std::unique_ptr<Expansion> done(r.moves);
    done->clear();
    if (mSpare.size() < kSpareExpansions) mSpare.push_back(std::move(done));
  }
  if (global_error && r.from->tree != nullptr && leafIn(r.from->tree, faulty_leaf))
    mKeep.push_back(r.from);
  else
    x.model.drop(r.from);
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
  const Node* tree = isNew && x.writer.enabled()
                         ? x.model.recordTree(*m.next, pruned ? m.faultyAt : -1)
                         : nullptr;
  x.writer.successorRecords(from, *m.label, number, tree, pruned ? tree : nullptr, &mPath);
  faulty_leaf = nullptr;
  x.counters.counted(isNew, pruned);
  if (!isNew) {
    // Seen before: its room serves the next successors made.
    x.model.drop(m.next);
    m.next = nullptr;
    return;
  }
  TimedState* next = m.next;
  m.next = nullptr;
  if (m.error) {
    global_error = true;
    faulty_leaf = m.faulty;
    x.model.ownTree(*next, m.faultyAt);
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
    std::printf(":: %s\n", mLastLabel != nullptr ? mLastLabel->c_str() : "");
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

struct TimedFields::Impl {
  Impl(Scheduler& s, long long step) : model(s, step, store) {}
  StateStore store;
  TimedModel model;
  TimedState state;
  std::unique_ptr<Expansion> expansion;
};

TimedFields::TimedFields(Scheduler& s, long long step) : mImpl(new Impl(s, step)) {}
TimedFields::~TimedFields() = default;

bool TimedFields::initialize() { return mImpl->model.initialize(); }

bool TimedFields::initialState(std::vector<uint32_t>& ids, bool& error, std::string& flagged) {
  std::unique_ptr<TimedState> s(mImpl->model.initialState());
  error = global_error;
  flagged.clear();
  if (error && faulty_leaf != nullptr && textOf(faulty_leaf) != nullptr)
    flagged = textOf(faulty_leaf);
  faulty_leaf = nullptr;
  global_error = global_prune = false;
  if (!mImpl->model.fast()) return false;
  ids = s->ids;
  return true;
}

size_t TimedFields::fields() const { return mImpl->model.fields(); }

const char* TimedFields::text(size_t field, uint32_t id) const {
  return mImpl->model.fieldText(field, id);
}

uint32_t TimedFields::code(size_t field, const char* text) {
  return mImpl->model.fieldCode(field, text);
}

StateStore& TimedFields::store() { return mImpl->store; }

uint32_t TimedFields::enter(const uint32_t* ids, bool& isNew) {
  mImpl->model.fieldsOf(ids, mImpl->state);
  return mImpl->model.enter(mImpl->state, static_cast<uint32_t>(mImpl->store.size()), isNew);
}

TimedFields::Ending TimedFields::expand(const uint32_t* ids, std::vector<Successor>& out) {
  Impl& x = *mImpl;
  out.clear();
  x.model.fieldsOf(ids, x.state);
  // The moves of the expansion before are dropped only now: their ids were handed out.
  if (x.expansion == nullptr)
    x.expansion.reset(new Expansion);
  else
    x.expansion->clear();
  x.model.expand(x.state, *x.expansion);
  if (x.expansion->ending == explore::Ending::DEADLOCK) return TimedFields::DEADLOCK;
  if (x.expansion->ending == explore::Ending::URGENCY) return TimedFields::URGENCY;
  for (const Move& m : x.expansion->moves) {
    Successor n;
    n.label = m.label;
    n.ids = m.next->ids.data();
    n.prune = m.prune;
    n.error = m.error;
    if (m.faultyAt >= 0) n.flagged = x.model.fieldText(m.faultyAt, m.next->ids[m.faultyAt]);
    out.push_back(n);
  }
  return TimedFields::NONE;
}

const std::string& TimedFields::problem() const { return mImpl->model.problem(); }

uint64_t TimedFields::boundGrowths() const { return mImpl->model.growths(); }

const std::string& TimedFields::lastGrowth() const { return mImpl->model.growth(); }

void noClockNotice() {
  std::fprintf(stderr,
               "qun: the model has neither clock nor timing constraint: --time-step is "
               "ignored and the exploration is untimed\n");
}

void runTimedExploration(Scheduler& s) {
  StateStore store;
  TimedModel model(s, s.mTimeStep, store);
  if (!model.initialize()) {
    noClockNotice();
    if (s.traverse() == Scheduler::TRAVERSE_DFS)
      s.run_dfs_exploration();
    else
      s.run_bfs_exploration();
    return;
  }
  if (s.traverse() == Scheduler::TRAVERSE_DFS) {
    DepthFirst(s, model, store).run();
  } else {
    breadthFirst(s, model, store);
  }
}

}  // namespace explore

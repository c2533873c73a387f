// One step of exploration on the model: what is not called once per transition, and the
// incremental road, which restores, snapshots and evaluates only what a transition can have
// changed.
#include "internal/expansion-step.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "internal/activation.hpp"
#include "internal/transition-memo.hpp"
#include "port.hpp"
#include "priority.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore {

Road roadFromEnvironment() {
  const char* v = std::getenv("QUN_EXPLORE");
  if (v == nullptr || *v == '\0' || std::strcmp(v, "incremental") == 0) return Road::Incremental;
  if (std::strcmp(v, "full") == 0) return Road::Full;
  if (std::strcmp(v, "check") == 0) return Road::Check;
  std::fprintf(stderr, "WARNING: QUN_EXPLORE=%s is none of incremental, full, check: ignored\n", v);
  return Road::Incremental;
}

MemoUse memoFromEnvironment() {
  const char* v = std::getenv("QUN_MEMO");
  if (v == nullptr || *v == '\0' || std::strcmp(v, "on") == 0) return MemoUse::On;
  if (std::strcmp(v, "off") == 0) return MemoUse::Off;
  if (std::strcmp(v, "check") == 0) return MemoUse::Check;
  std::fprintf(stderr, "WARNING: QUN_MEMO=%s is none of on, off, check: ignored\n", v);
  return MemoUse::On;
}

namespace {

[[noreturn]] void checkFailed(const std::string& what);

// Both words hold an 'R': most texts are ruled out by one scan.
inline bool holdsR(const char* t) {
  for (; *t != '\0'; ++t)
    if (*t == 'R') return true;
  return false;
}

const char* nameOf(const Component* c) { return c->name() != nullptr ? c->name() : ""; }

}  // namespace

// What the incremental road knows: every atom in state-text order with the text it was last
// restored to or seen in, so that a restore only writes the atoms whose text differs and a
// snapshot only asks the atoms that took part. The connectors' own validity flags (reset along
// the links of every atom written or executed) then tell activation what to evaluate again.
// Atoms whose state can change otherwise (timed ones, those the model marks changed
// elsewhere, atoms without a plain text) are written, asked and invalidated at every step.
class Incremental {
  // What executing a connector can write: the atoms of its ports and, through exported ports,
  // of the connectors below, which run their lists.
  struct Reach {
    std::vector<uint32_t> atoms;
    std::vector<Connector*> connectors;
    // Every atom reached declares its behaviour a function of its text, every connector
    // on the way its data a function of its ports': the memo of transitions may answer.
    bool declared = true;
    TransitionMemo memo;
    TransitionMemo::Key key;  // of the transition executed last, of one length throughout
    // For one or two atoms and no connector below: the memo by the atoms' ids.
    bool byId = false;
    MemoById byIds;
  };

 public:
  struct Entry {
    Component* comp;
    Atom* atom;   // null for a component that is neither atom nor compound
    bool always;  // restored, snapshotted and invalidated at every step
    bool known;   // `cur` is the atom's text in the step's state (the model's, unless stale)
    // The known text, interned in the store.
    const char* cur = nullptr;
  };

  explicit Incremental(StateStore& store) : mStore(store) {}
  ~Incremental() {
    delete mRecordTree;
    for (Connector* c : mConnectors) c->setUpAtExecution(false);
  }
  Incremental(const Incremental&) = delete;
  Incremental& operator=(const Incremental&) = delete;

  // False when the snapshot does not mirror the component tree: the full road is then taken.
  // States are identified by vectors of ids unless some atom is written at every step.
  bool build(Compound* root, const Node* initial) {
    if (!add(root, initial)) {
      mStore.stopVectors();
      return false;
    }
    mStore.startVectors(mEntries.size());
    if (!mAlways.empty()) mStore.stopVectors();
    if (mStore.byVectors()) mStore.setShape(initial);
    mScratch.clear();
    mScratch.resize(mEntries.size());
    mIds.assign(mEntries.size(), 0);
    mFieldHashes.assign(mEntries.size(), 0);
    mHash = 0;
    for (size_t k = 0; k < mEntries.size(); ++k) {
      mFieldHashes[k] = StateStore::fieldHash(k, 0);
      mHash += mFieldHashes[k];
      if (mEntries[k].known) {
        mEntries[k].known = false;
        ++mNulls;
        know(k, textOf(static_cast<const Leaf*>(leafOf(initial, k))));
      }
    }
    return true;
  }

  void restore(Compound* root, Node* state) {
    mIdsEntry = NO_ENTRY;
    mSnapshot = nullptr;
    mDirty.clear();
    size_t k = 0;
    if (restoreCompound(root, state, k)) {
      mSource = state;
    } else {
      // A state of another shape: written whole, as the full road would.
      root->setState(state);
      heldAll();
      forgetAll();
    }
  }

  // Writes back `state`, the state restored last or the snapshot taken last, alive and
  // unchanged since: only the atoms changed since can differ. The snapshot is looked at
  // first: a state restored earlier may have been freed and its address given to it.
  void restoreSource(Compound* root, Node* state) {
    mIdsEntry = NO_ENTRY;
    if (state != nullptr && state == mSnapshot) {
      for (size_t i = mSnapMark; i < mDirty.size(); ++i)
        restoreEntry(mDirty[i], mSnapLeaves[mDirty[i]]);
      mSource = mSnapshot;
      mLeaves.swap(mSnapLeaves);
    } else if (state != nullptr && state == mSource) {
      for (uint32_t k : mDirty) restoreEntry(k, mLeaves[k]);
    } else {
      restore(root, state);
      return;
    }
    mSnapshot = nullptr;
    mDirty.clear();
    for (uint32_t k : mAlways) restoreEntry(k, mLeaves[k]);
  }

  Connector* activate(Compound* root) {
    if (mLazy)
      showOffers();
    else
      catchUp();
    Connector* legal = nullptr;
    if (!mActivated) {
      // Validity flags left by initialisation mean nothing.
      legal = root->activate(false);
      mActivated = true;
    } else {
      // Exploration never registers priorities with their connectors, so nothing resets them:
      // each is applied again, on a fresh evaluation of the connector it cuts.
      for (Priority* p : mPriorities) {
        p->reset();
        p->mLow->mConnector->resetLink();
      }
      legal = root->activate(true);
    }
    return root->selectExplored(legal);
  }

  // After an execution of `c`: asks the atoms that took part (and those asked at every step)
  // for their state and raises the observer flags as a snapshot would; faulty_leaf is set
  // when the tree is made. The successor is then either made (tree) or dropped (discard).
  // Writes back the state of seen-state entry `entry`: only the atoms whose id differs. When
  // it is the entry restored last, only the atoms changed since can differ.
  void restoreEntry(uint32_t entry) {
    if (entry == mIdsEntry)
      restoreChanged(mEntryMark);
    else if (!restoreWords(entry))
      restoreAll(mStore.idsOf(entry), entry);
  }

  // The successor taken last was entered as `entry`, with the ids the model is in: a restore
  // of that entry writes only the atoms changed after this.
  void inEntry(uint32_t entry) {
    mIdsEntry = entry;
    mEntryIds = mIds;
    mEntryMark = mDirty.size();
  }

  // The same for a state given as its atoms' ids, which the store need not hold; with
  // `again`, the state written so last, of which only the atoms changed since can differ.
  void restoreIds(const uint32_t* ids, bool again) {
    if (again)
      restoreChanged(0);
    else
      restoreAll(ids, NO_ENTRY);
  }

  // The ids of the successor taken last, null unless every atom has a known text.
  const uint32_t* takenIds() const {
    return mNulls == 0 && mAlways.empty() ? mIds.data() : nullptr;
  }

  // True for a leaf of the plain classes with a text, as rebuilt snapshots have.
  static bool plain(const Node* child) {
    if (typeid(*child) != typeid(Leaf)) return false;
    const Atomleaf* a = static_cast<const Leaf*>(child)->aleaf;
    return a != nullptr && typeid(*a) == typeid(Atomleaf) && a->value != nullptr;
  }

  // A snapshot of the state the model is in, owned by the step and valid until the next call:
  // what the state file records.
  const Node* recordTree(Compound* root) {
    static const char UNSET[] = "";
    if (mRecordTree == nullptr) {
      size_t k = 0;
      mRecordTree = recordTreeOf(root, k);
      mRecordTexts.assign(mEntries.size(), UNSET);
    }
    // Interned texts never move, so a leaf that holds the copy of the same one is left as it
    // is.
    for (size_t k = 0; k < mEntries.size(); ++k) {
      const char* text = recordText(k);
      if (text == mRecordTexts[k]) continue;
      mRecordLeaves[k]->aleaf->setVal(text);
      mRecordTexts[k] = text;
    }
    return mRecordTree;
  }

  // Those of the entry written back last, as the seen-state table holds them.
  const uint32_t* entryIds() const { return mEntryIds.data(); }

  void take(Connector* c) {
    mSnapshot = nullptr;
    discard();
    const Reach& r = reachOf(c);
    for (uint32_t k : r.atoms) ask(k);
    for (uint32_t k : mAlways) ask(k);
    if (mUnknown) {
      mUnknown = false;
      for (size_t k = 0; k < mEntries.size(); ++k)
        if (!mEntries[k].known) ask(k);
    }
    taken(c, r, true);
  }

  // True when executing `c` now and again later gives the same successor and runs no code
  // that could tell: everything it reaches is declared and its transitions come from the memo.
  bool repeatable(Connector* c) {
    return mMemoUse == MemoUse::On && rememberable() && reachOf(c).declared;
  }

  // Whether transitions may come from their memo (MemoUse::On), also run and compared with it
  // (MemoUse::Check), or always run. With the memo, a model whose every atom and connector is
  // declared and that has no priority leaves its atoms' variables behind on restores and
  // activations (showOffers).
  void useTransitionMemo(MemoUse use) {
    mMemoUse = use;
    mLazy = use != MemoUse::Off && rememberable() && mPriorities.empty();
    for (const Entry& e : mEntries) mLazy = mLazy && e.atom != nullptr && e.atom->behaviourOnText();
    for (Connector* c : mConnectors) mLazy = mLazy && c->guardOnOffers() && c->dataOnPorts();
    mCheckOffers = use == MemoUse::Check;
    for (Connector* c : mConnectors) c->setUpAtExecution(mLazy);
    if (!mLazy) return;
    // Learnt from here on: the model holds every atom's known text now.
    for (size_t k = 0; k < mEntries.size(); ++k) learnOffers(k, mIds[k]);
    learnLinks();
  }

  // The first atom whose id after a transition differs from the one its memo gives.
  struct Mismatch {
    uint32_t atom, remembered, executed;
  };

  // Executes `c` in the state of the step and takes the successor (take), or takes it from
  // the memo of transitions when every atom and connector it reaches is declared. With the
  // memo checked, a transition seen before runs anyway and is compared with the memo: false
  // when they differ, mismatch() then says where.
  bool executeAndTake(Connector* c, bool activated) {
    Reach& r = reachOf(c);
    bool keyed = false;
    const uint32_t* known = nullptr;
    int table = -1;
    uint32_t before[MemoById::MAX_ATOMS];
    if (mMemoUse != MemoUse::Off && r.declared && rememberable()) {
      const Interaction* inter = c->mFeasibleInter;
      if (r.byId && inter != nullptr && inter->mConstraint == nullptr)
        table = r.byIds.tableOf(MemoById::portsOf(c, inter));
      if (table >= 0) {
        keyed = true;
        for (size_t i = 0; i < r.atoms.size(); ++i) before[i] = mIds[r.atoms[i]];
        known = r.byIds.find(table, before, r.atoms.size());
      } else if (keyOf(c, r)) {
        keyed = true;
        known = r.memo.find(r.key);
      }
    }
    if (known != nullptr && mMemoUse == MemoUse::On) {
      takeRemembered(c, r, known, activated);
      return true;
    }
    catchUp();
    executeChosen(c);
    // Only the snapshot raises them.
    global_prune = false;
    global_error = false;
    faulty_leaf = nullptr;
    take(c);
    if (!keyed || !rememberable()) return true;
    if (known == nullptr) {
      mMemoAfter.clear();
      for (uint32_t k : r.atoms) mMemoAfter.push_back(mIds[k]);
      if (table >= 0)
        r.byIds.remember(table, before, mMemoAfter.data(), r.atoms.size());
      else
        r.memo.remember(r.key, mMemoAfter);
      return true;
    }
    for (size_t i = 0; i < r.atoms.size(); ++i) {
      if (known[i] == mIds[r.atoms[i]]) continue;
      mMismatch = {r.atoms[i], known[i], mIds[r.atoms[i]]};
      return false;
    }
    return true;
  }
  const Mismatch& mismatch() const { return mMismatch; }

 private:
  // After the atoms of a successor are known: what take() and takeRemembered() share.
  void taken(Connector* c, const Reach& r, bool reset) {
    // The driver may change the executed connector's list after this; its lower connectors
    // ran their lists too.
    // The successor's hash is final: its slot loads while the rest of the step runs.
    if (mNulls == 0)
      mStore.prefetch(mHash, mPlacesVersion == mStore.placesVersion() ? mKey.data() : nullptr);
    if (reset) {
      c->resetLink();
      for (Connector* lower : r.connectors) lower->resetLink();
    }
    mSnapMark = mDirty.size();
    mFaulty = -1;
    for (size_t k = 0; mFlagging != 0 && k < mEntries.size(); ++k) {
      if (!mMayFlag[k]) continue;
      const char* t = mParts[k].text;
      if (std::strstr(t, "PRUNE") != nullptr) {
        global_prune = true;
        mFaulty = static_cast<int>(k);
      } else if (std::strstr(t, "ERROR") != nullptr) {
        global_error = true;
        mFaulty = static_cast<int>(k);
      }
    }
  }

  // Transitions from the memo need every atom's text known, none written at every step.
  bool rememberable() const { return mNulls == 0 && mAlways.empty(); }

  // The memo's key of executing `c` now, in r.key; false when a timing constraint makes
  // the date matter.
  bool keyOf(Connector* c, Reach& r) {
    const Interaction* inter = c->mFeasibleInter;
    if (inter == nullptr || inter->mConstraint != nullptr) return false;
    if (r.key.empty()) {
      size_t words = TransitionMemo::interactionWords(c) + r.atoms.size();
      for (Connector* lower : r.connectors) words += TransitionMemo::interactionWords(lower);
      r.key.resize(words);
    }
    uint32_t* out = TransitionMemo::writeInteraction(r.key.data(), c, inter);
    for (Connector* lower : r.connectors) {
      const Interaction* head = lower->mFeasibleInter;
      if (head != nullptr && head->mConstraint != nullptr) return false;
      out = TransitionMemo::writeInteraction(out, lower, head);
    }
    for (uint32_t k : r.atoms) *out++ = mIds[k];
    return true;
  }

  // The successor of a transition seen before: the atoms reached take the ids it led to,
  // the model is left as it is (catchUp() writes it before its code runs again). Nothing ran,
  // so the connectors keep their evaluations unless a driver changed the list since.
  void takeRemembered(Connector* c, const Reach& r, const uint32_t* after, bool activated) {
    mSnapshot = nullptr;
    discard();
    for (size_t i = 0; i < r.atoms.size(); ++i) {
      const uint32_t k = r.atoms[i];
      if (after[i] == mIds[k]) continue;
      knowId(k, after[i]);
      noteBehind(k);
      mDirty.push_back(k);
    }
    taken(c, r, !activated);
  }

  // An atom is stale when the model's variables (mHeldId) or its ports' offers (mShownId)
  // are not those of its id in the step.
  void noteBehind(uint32_t k) {
    const bool behind = mHeldId[k] != mIds[k] || mShownId[k] != mIds[k];
    if (!behind) {
      mStale[k] = 0;
    } else if (!mStale[k]) {
      mStale[k] = 1;
      noteStale(k);
    }
  }

  // Restores drop atoms from the stale set without looking for them in the list: the list
  // is cleaned when it could hold most atoms twice.
  void noteStale(uint32_t k) {
    if (mStaleList.size() >= 2 * mEntries.size()) {
      size_t kept = 0;
      for (uint32_t s : mStaleList)
        if (mStale[s] == 1) {
          mStale[s] = 2;  // listed once
          mStaleList[kept++] = s;
        }
      mStaleList.resize(kept);
      for (uint32_t s : mStaleList) mStale[s] = 1;
    }
    mStaleList.push_back(k);
  }

  // Writes into the model the atoms that transitions from the memo or restores left behind.
  void catchUp() {
    for (uint32_t k : mStaleList)
      if (mStale[k]) setStateTo(k, mIds[k]);
    mStaleList.clear();
  }

  // Before an activation: the stale atoms' ports offer what their ids offer, from the offers
  // learnt for those ids where they are known, so that only model code that executes needs
  // the atoms written (catchUp). The connectors of an atom whose offers change are evaluated
  // again; their up() waits for the execution (setUpAtExecution).
  void showOffers() {
    size_t kept = 0;
    for (uint32_t k : mStaleList) {
      if (mStale[k] != 1) continue;
      if (mShownId[k] != mIds[k]) {
        const uint64_t offers = mCheckOffers ? 0 : offersOf(k, mIds[k]);
        if (offers != 0) {
          // The ports show the offers of mShownId: equal offers leave every evaluation valid.
          const uint64_t changed = offers ^ offersOf(k, mShownId[k]);
          if (changed != 0) {
            Array<Port, true>& ports = mEntries[k].atom->mPorts;
            for (int i = 0; i < ports.count(); ++i) ports[i]->mSynced = (offers >> i) & 1;
            resetOffered(k, changed);
          }
          mShownId[k] = mIds[k];
        } else {
          setStateTo(k, mIds[k]);
        }
      }
      if (mHeldId[k] != mIds[k]) {
        mStale[k] = 2;  // listed once
        mStaleList[kept++] = k;
      } else {
        mStale[k] = 0;
      }
    }
    mStaleList.resize(kept);
    for (uint32_t k : mStaleList) mStale[k] = 1;
  }

  // After the offers of atom k's ports in `changed` changed: a connector declared with
  // setGuardOnOffers() that holds none of them keeps its evaluation, which is a function of
  // its own ports' offers. An atom with internal ports is reset whole (they are gathered
  // again).
  void resetOffered(size_t k, uint64_t changed) {
    Atom* atom = mEntries[k].atom;
    const LinkPorts& known = mLinkPorts[k];
    // Links or ports added since they were learnt: every link.
    if (!known.learnt || known.links != atom->links().count() ||
        known.ports != atom->mPorts.count()) {
      atom->resetLink();
      return;
    }
    for (const std::pair<Connector*, uint64_t>& link : known.held)
      if (link.second & changed) link.first->resetLink();
  }

  // Per atom of fewer than 63 ports and no internal one: each connector of its links with the
  // atom's ports it holds (bit i for port i).
  struct LinkPorts {
    bool learnt = false;
    int links = 0, ports = 0;
    std::vector<std::pair<Connector*, uint64_t>> held;
  };
  void learnLinks() {
    mLinkPorts.assign(mEntries.size(), {});
    for (size_t k = 0; k < mEntries.size(); ++k) {
      Atom* atom = mEntries[k].atom;
      if (atom == nullptr || atom->mPorts.count() >= 63 || !atom->internalPorts().empty())
        continue;
      LinkPorts& known = mLinkPorts[k];
      Array<Connector, false>& links = atom->links();
      for (int j = 0; j < links.count(); ++j) {
        Connector* c = links[j];
        uint64_t held = 0;
        for (int i = 0; i < atom->mPorts.count(); ++i)
          for (int q = 0; q < c->mPorts.count(); ++q)
            if (c->mPorts[q] == atom->mPorts[i]) held |= uint64_t(1) << i;
        known.held.push_back({c, held});
      }
      known.links = links.count();
      known.ports = atom->mPorts.count();
      known.learnt = true;
    }
  }

  // The offers learnt for atom k in text `id`: bit i for its port i, above them a bit that
  // says they are known; 0 when they are not.
  uint64_t offersOf(size_t k, uint32_t id) const {
    const std::vector<uint64_t>& known = mOffers[k];
    return id < known.size() ? known[id] : 0;
  }

  // The model holds atom k in text `id`, as its own code left it: its ports' offers are those
  // of that text. Under the memo's check they must be those learnt before.
  void learnOffers(size_t k, uint32_t id) {
    mHeldId[k] = id;
    mShownId[k] = id;
    if (!mLazy) return;
    Array<Port, true>& ports = mEntries[k].atom->mPorts;
    if (ports.count() >= 63) return;
    uint64_t offers = uint64_t(1) << ports.count();
    for (int i = 0; i < ports.count(); ++i) {
      if (ports[i]->mConstraint != nullptr) return;
      if (ports[i]->mSynced) offers |= uint64_t(1) << i;
    }
    std::vector<uint64_t>& known = mOffers[k];
    if (id >= known.size()) known.resize(id + 1, 0);
    if (mCheckOffers && known[id] != 0 && known[id] != offers) offersFailed(k, id, known[id], offers);
    known[id] = offers;
  }

  [[noreturn]] void offersFailed(size_t k, uint32_t id, uint64_t before, uint64_t now) const {
    auto list = [this, k](uint64_t offers) {
      std::string out;
      const Array<Port, true>& ports = mEntries[k].atom->mPorts;
      for (int i = 0; i < ports.count(); ++i)
        if ((offers >> i) & 1) out += std::string(out.empty() ? "" : " ") + ports[i]->label();
      return out.empty() ? std::string("nothing") : out;
    };
    checkFailed(std::string("the atom ") + nameOf(mEntries[k].comp) + " in \"" +
                mStore.interned(k, id).text + "\" offers " + list(now) + " where it offered " +
                list(before) +
                " in the same text before; it is declared with setBehaviourOnText(), but its "
                "offers depend on more than its text");
  }

  // The model was given a whole state: nothing is left behind.
  void heldAll() {
    for (uint32_t k : mStaleList) mStale[k] = 0;
    mStaleList.clear();
  }

 public:
  // The successor taken last as a tree, now the caller's.
  Node* tree(Compound* root) {
    size_t k = 0;
    Node* t = treeOf(root, k);
    mFresh.clear();
    if (mFaulty >= 0) faulty_leaf = static_cast<Leaf*>(mSnapLeaves[mFaulty]);
    mSnapshot = t;
    return t;
  }

  // Inline for the common case: a transition from the memo asked no atom.
  void discard() {
    if (!mFresh.empty()) discardAsked();
  }
  void discardAsked() {
    for (uint32_t k : mFresh) {
      delete mAsked[k];
      mAsked[k] = nullptr;
      mAskedNull[k] = 0;
    }
    mFresh.clear();
  }

  uint32_t enter(StateStore& store, uint32_t candidate, bool& isNew) {
    // An atom without a text leaves a vector that no text spells.
    if (store.byVectors() && mNulls != 0) store.stopVectors();
    if (store.byVectors()) return store.enterPacked(key(), mHash, candidate, isNew);
    return store.enter(mParts.data(), mCodes.data(), mParts.size(), candidate, isNew);
  }

  // True when the successor taken last is a vector that the store can enter from its ids
  // alone, which are then `ids()` hashed to `hash()`.
  bool vectorOnly(const StateStore& store) const { return mNulls == 0 && store.byVectors(); }
  const std::vector<uint32_t>& ids() const { return mIds; }
  uint64_t hash() const { return mHash; }
  // mIds packed as the store lays vectors out now.
  const uint64_t* key() {
    if (mPlacesVersion != mStore.placesVersion()) {
      // The layout changed since the fields were written: packed again from the ids.
      mPlacesVersion = mStore.placesVersion();
      mPlaces = mStore.places();
      mKey.assign(mStore.packedWords(), 0);
      mWordEnd.assign(mKey.size(), 0);
      for (size_t k = 0; k < mPlaces.size(); ++k) mWordEnd[mPlaces[k].word] = k + 1;
      for (size_t w = 1; w < mWordEnd.size(); ++w)
        if (mWordEnd[w] < mWordEnd[w - 1]) mWordEnd[w] = mWordEnd[w - 1];
      for (size_t k = 0; k < mIds.size(); ++k) writeField(k, mIds[k]);
    }
    return mKey.data();
  }
  unsigned keyVersion() const { return mPlacesVersion; }

  bool sameKey(StateStore& store, const Node* tree) {
    if (store.byVectors() && mNulls == 0) return store.sameKey(tree, mIds.data());
    return store.sameKey(tree, mParts.data(), mCodes.data(), mParts.size());
  }

  // After the model was given `state` whole.
  void learn(Node* state) {
    heldAll();
    mIdsEntry = NO_ENTRY;
    mSnapshot = nullptr;
    mDirty.clear();
    size_t k = 0;
    learnNode(state, k);
    mSource = k == mEntries.size() ? state : nullptr;
  }

  const std::vector<Entry>& entries() const { return mEntries; }
  const std::vector<Connector*>& connectors() const { return mConnectors; }

 private:
  bool add(Compound* c, const Node* n) {
    for (int i = 0; i < c->mConnectors.count(); ++i) mConnectors.push_back(c->mConnectors[i]);
    for (int i = 0; i < c->mPriorities.count(); ++i) mPriorities.push_back(c->mPriorities[i]);
    if (n == nullptr || typeid(*n) != typeid(Nonleaf)) return false;
    const Nonleaf* nl = static_cast<const Nonleaf*>(n);
    if (nl->numChild != c->mComponents.count()) return false;
    for (int i = 0; i < nl->numChild; ++i) {
      Component* comp = c->mComponents[i];
      const Node* child = nl->children[i];
      if (comp->isCompound()) {
        if (!add(static_cast<Compound*>(comp), child)) return false;
        continue;
      }
      if (child != nullptr && !child->isLeaf()) return false;
      Entry e{comp, comp->isAtom() ? static_cast<Atom*>(comp) : nullptr, false, false, nullptr};
      const Leaf* leaf = static_cast<const Leaf*>(child);
      const bool plain = leaf != nullptr && typeid(*leaf) == typeid(Leaf) &&
                         leaf->aleaf != nullptr && typeid(*leaf->aleaf) == typeid(Atomleaf) &&
                         leaf->aleaf->value != nullptr;
      e.always = e.atom == nullptr || !plain || e.atom->mClocks.count() > 0 ||
                 e.atom->mConstraints.count() > 0 || e.atom->mChangedElsewhere;
      TextCode code;
      if (!e.always) {
        e.known = true;  // its text is learnt once the store knows the atoms
      } else {
        mAlways.push_back(static_cast<uint32_t>(mEntries.size()));
      }
      mIndexOf[comp] = static_cast<uint32_t>(mEntries.size());
      mEntries.push_back(std::move(e));
      mCodes.push_back(code);
      mParts.emplace_back();
      mMayFlag.push_back(0);
    }
    mAsked.assign(mEntries.size(), nullptr);
    mStale.assign(mEntries.size(), 0);
    mHeldId.assign(mEntries.size(), 0);
    mShownId.assign(mEntries.size(), 0);
    mOffers.assign(mEntries.size(), {});
    mAskedNull.assign(mEntries.size(), 0);
    mLeaves.assign(mEntries.size(), nullptr);
    mSnapLeaves.assign(mEntries.size(), nullptr);
    return true;
  }

  // Every atom is written at the next restore and every connector evaluated again.
  void forgetAll() {
    mSource = nullptr;
    mSnapshot = nullptr;
    for (size_t k = 0; k < mEntries.size(); ++k) {
      if (!mEntries[k].always) know(k, nullptr);
      if (mEntries[k].atom != nullptr) mEntries[k].atom->resetLink();
    }
  }

  // Writes one atom's part of a state unless the atom is in it already.
  void restoreEntry(size_t k, Node* child) {
    Entry& e = mEntries[k];
    if (e.always) {
      e.comp->setState(child);
      if (e.atom != nullptr) e.atom->resetLink();
      return;
    }
    const char* text =
        child != nullptr && child->isLeaf() ? textOf(static_cast<Leaf*>(child)) : nullptr;
    if (text != nullptr && e.known && std::strcmp(e.cur, text) == 0) return;
    e.comp->setState(child);
    mStale[k] = 0;
    know(k, text);
    e.atom->resetLink();
  }

  void restoreId(size_t k, uint32_t id) {
    Entry& e = mEntries[k];
    if (e.always || (e.known && mIds[k] == id)) return;
    if (e.known && (mLazy || (mStale[k] && mHeldId[k] == id))) {
      // Left behind by the memo in that very text (the model and its connectors hold it), or
      // written only when an activation or an execution needs it.
      knowId(k, id);
      noteBehind(static_cast<uint32_t>(k));
      return;
    }
    setStateTo(k, id);
    knowId(k, id);
  }

  void setStateTo(size_t k, uint32_t id) {
    // A leaf of the atom's own, written anew each time: setState may read it as it likes.
    if (mScratch[k] == nullptr) mScratch[k].reset(new Leaf(new Atomleaf()));
    Leaf* leaf = mScratch[k].get();
    leaf->aleaf->setVal(mStore.interned(k, id).text);
    mEntries[k].comp->setState(leaf);
    mStale[k] = 0;
    if (mEntries[k].atom == nullptr) return;
    learnOffers(k, id);
    mEntries[k].atom->resetLink();
  }

  void knowId(size_t k, uint32_t id) {
    Entry& e = mEntries[k];
    if (!e.known) --mNulls;
    e.known = true;
    const StateStore::Interned& t = mStore.interned(k, id);
    e.cur = t.text;
    mCodes[k] = t.code;
    setMayFlag(k, t.mayFlag);
    mParts[k].text = e.cur;
    mParts[k].missing = false;
    setId(k, id, t.hash);
  }

  // Only states held by their ids are recorded, right after their restore: the texts of
  // atoms that have no known text are those of the entry restored.
  const char* recordText(size_t k) const {
    const bool fromEntry = mEntries[k].always && k < mEntryIds.size();
    return fromEntry ? mStore.interned(k, mEntryIds[k]).text : mEntries[k].cur;
  }

  Node* recordTreeOf(Compound* c, size_t& k) {
    const int n = c->mComponents.count();
    std::unique_ptr<Nonleaf> tree(new Nonleaf(n));
    for (int i = 0; i < n; ++i) tree->setChild(nullptr, i);
    mRecordLeaves.resize(mEntries.size(), nullptr);
    for (int i = 0; i < n; ++i) {
      Component* comp = c->mComponents[i];
      if (comp->isCompound()) {
        tree->setChild(recordTreeOf(static_cast<Compound*>(comp), k), i);
      } else {
        Leaf* leaf = new Leaf(new Atomleaf(""));
        tree->setChild(leaf, i);
        mRecordLeaves[k++] = leaf;
      }
    }
    return tree.release();
  }

  void know(size_t k, const char* text) {
    Entry& e = mEntries[k];
    if (!e.known && !e.always) --mNulls;
    e.known = text != nullptr;
    if (e.known) {
      const uint32_t id = mStore.intern(k, text);
      const StateStore::Interned& t = mStore.interned(k, id);
      e.cur = t.text;
      mCodes[k] = t.code;
      setMayFlag(k, t.mayFlag);
      mParts[k].text = e.cur;
      setId(k, id, t.hash);
      if (!e.always) learnOffers(k, id);
    } else {
      mCodes[k] = TextCode();
      mParts[k].text = nullptr;
      setMayFlag(k, 0);
      mUnknown = true;
      if (!e.always) ++mNulls;
    }
    mParts[k].missing = false;
  }

  // The k-th leaf (or null child) of a snapshot that mirrors the component tree.
  static const Node* leafOf(const Node* tree, size_t k) {
    const Node* found = nullptr;
    size_t at = 0;
    visitLeaves(tree, [&](const Leaf* l) {
      if (at++ != k) return true;
      found = l;
      return false;
    });
    return found;
  }

  bool restoreCompound(Compound* c, Node* n, size_t& k) {
    if (n == nullptr || n->isLeaf()) return false;
    Nonleaf* nl = static_cast<Nonleaf*>(n);
    if (nl->numChild != c->mComponents.count()) return false;
    for (int i = 0; i < nl->numChild; ++i) {
      Component* comp = c->mComponents[i];
      Node* child = nl->children[i];
      if (comp->isCompound()) {
        if (!restoreCompound(static_cast<Compound*>(comp), child, k)) return false;
        continue;
      }
      if (k >= mEntries.size() || mEntries[k].comp != comp) return false;
      mLeaves[k] = child;
      restoreEntry(k++, child);
    }
    return true;
  }

  void learnNode(Node* n, size_t& k) {
    if (n == nullptr) return;
    if (!n->isLeaf()) {
      Nonleaf* nl = static_cast<Nonleaf*>(n);
      for (int i = 0; i < nl->numChild; ++i) {
        Node* child = nl->children[i];
        if (child != nullptr && !child->isLeaf())
          learnNode(child, k);
        else if (k < mEntries.size())
          learnLeaf(k++, child);
      }
    }
  }

  void learnLeaf(size_t k, Node* child) {
    mLeaves[k] = child;
    if (mEntries[k].always) return;
    know(k, child != nullptr ? textOf(static_cast<Leaf*>(child)) : nullptr);
  }

  // Asks atom k for its state, once per successor.
  void ask(size_t k) {
    if (mAsked[k] != nullptr || mAskedNull[k]) return;
    Entry& e = mEntries[k];
    Node* child = e.comp->getState();
    if (!e.always && child != nullptr && !plain(child)) {
      // A leaf of the atom's own class: from now on every snapshot holds the atom's own leaf,
      // since one made from its text alone would be a plain one.
      e.always = true;
      e.known = false;
      mCodes[k] = TextCode();
      mAlways.push_back(static_cast<uint32_t>(k));
      mStore.stopVectors();
    }
    mAsked[k] = child;
    mAskedNull[k] = child == nullptr;
    mFresh.push_back(static_cast<uint32_t>(k));
    const char* text =
        child != nullptr && child->isLeaf() ? textOf(static_cast<Leaf*>(child)) : nullptr;
    if (e.always) {
      mParts[k].text = text;
      mParts[k].missing = child == nullptr;
      setMayFlag(k, text != nullptr && holdsR(text));
      if (e.atom != nullptr) e.atom->resetLink();
      return;
    }
    // A connector's data transfer can write an atom that did not execute.
    if (!e.known || text == nullptr || std::strcmp(e.cur, text) != 0) {
      know(k, text);
      mParts[k].missing = child == nullptr;
      e.atom->resetLink();
      mDirty.push_back(static_cast<uint32_t>(k));
    }
  }

  Node* treeOf(Compound* c, size_t& k) {
    const int n = c->mComponents.count();
    Nonleaf* tree = new Nonleaf(n);
    for (int i = 0; i < n; ++i) {
      Component* comp = c->mComponents[i];
      Node* child = nullptr;
      if (comp->isCompound()) {
        child = treeOf(static_cast<Compound*>(comp), k);
      } else {
        if (mAsked[k] != nullptr || mAskedNull[k]) {
          child = mAsked[k];
          mAsked[k] = nullptr;
          mAskedNull[k] = false;
        } else {
          child = new Leaf(new Atomleaf(mEntries[k].cur));
        }
        mSnapLeaves[k] = child;
        ++k;
      }
      tree->setChild(child, i);
    }
    tree->resetOutTrans();
    return tree;
  }

  // Looked up once per transition: a small direct-mapped cache of the map comes first.
  Reach& reachOf(Connector* c) {
    // Connectors made one after another lie a few multiples of 4 kB apart: the address is
    // mixed so that they do not share a slot.
    const uint64_t mixed =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c)) * 0x9E3779B97F4A7C15ull;
    const size_t slot = static_cast<size_t>(mixed >> 56) % REACH_CACHE;
    if (mReachCache[slot].first == c) return *mReachCache[slot].second;
    Reach& r = findReach(c);
    mReachCache[slot] = {c, &r};
    return r;
  }

  Reach& findReach(Connector* c) {
    auto it = mReach.find(c);
    if (it != mReach.end()) return it->second;
    Reach& r = mReach[c];
    r.declared = c->dataOnPorts();
    std::vector<Connector*> todo{c};
    std::vector<Connector*> seen{c};
    while (!todo.empty()) {
      Connector* at = todo.back();
      todo.pop_back();
      for (int i = 0; i < at->mPorts.count(); ++i) {
        Port* p = at->mPorts[i];
        if (p->mAtomHolder != nullptr) {
          auto found = mIndexOf.find(p->mAtomHolder);
          if (found == mIndexOf.end()) {
            r.declared = false;
            continue;
          }
          const Atom* atom = mEntries[found->second].atom;
          r.declared = r.declared && atom != nullptr && atom->behaviourOnText();
          bool there = false;
          for (uint32_t a : r.atoms) there = there || a == found->second;
          if (!there) r.atoms.push_back(found->second);
        } else if (Connector* lower = p->connHolder()) {
          bool there = false;
          for (Connector* s : seen) there = there || s == lower;
          if (there) continue;
          seen.push_back(lower);
          r.connectors.push_back(lower);
          r.declared = r.declared && lower->dataOnPorts();
          todo.push_back(lower);
        }
      }
    }
    r.byId = r.connectors.empty() && MemoById::fits(r.atoms.size(), c->mPorts.count());
    return r;
  }

  StateStore& mStore;
  std::vector<Entry> mEntries;
  std::vector<std::unique_ptr<Leaf>> mScratch;  // per atom, for restores from ids
  // The entry restored last from its ids, while the model is in it but for the atoms in
  // mDirty, and its ids.
  static const uint32_t NO_ENTRY = UINT32_MAX;
  uint32_t mIdsEntry = NO_ENTRY;
  std::vector<uint32_t> mEntryIds;
  size_t mEntryMark = 0;  // the atoms of mDirty from here on changed since it
  Node* mRecordTree = nullptr;
  std::vector<Leaf*> mRecordLeaves;
  std::vector<const char*> mRecordTexts;  // the interned text each leaf holds a copy of

  // Writes back the state of mEntryIds: the atoms of mDirty from `from` on, which alone can
  // differ from it.
  void restoreChanged(size_t from) {
    for (size_t i = from; i < mDirty.size(); ++i) restoreId(mDirty[i], mEntryIds[mDirty[i]]);
    restored();
  }
  // Writes back the state `ids` (of seen-state entry `entry`, or NO_ENTRY): every atom whose
  // id differs.
  void restoreAll(const uint32_t* ids, uint32_t entry) {
    mEntryIds.assign(ids, ids + mEntries.size());
    mIdsEntry = entry;
    for (size_t k = 0; k < mEntries.size(); ++k) restoreId(k, mEntryIds[k]);
    restored();
  }
  // restoreAll() of a table entry, its packed words compared with the step's: only the atoms
  // of the words that differ are looked at. False, with nothing done, when the step's
  // vector does not stand for every atom.
  bool restoreWords(uint32_t entry) {
    if (mNulls != 0 || !mAlways.empty() || !mStore.byVectors()) return false;
    const uint64_t* mine = key();
    const uint64_t* theirs = mStore.wordsOf(entry);
    size_t k = 0;
    for (size_t w = 0; w < mWordEnd.size(); ++w) {
      const size_t end = mWordEnd[w];
      if (mine[w] == theirs[w]) {
        k = end;
        continue;
      }
      // Writing a field changes only its own word: the words after are compared as they were.
      const uint64_t word = theirs[w];
      for (; k < end; ++k) {
        const uint32_t id = static_cast<uint32_t>((word >> mPlaces[k].bit) & mPlaces[k].mask);
        if (id != mIds[k]) restoreId(k, id);
      }
    }
    mEntryIds = mIds;
    mIdsEntry = entry;
    restored();
    return true;
  }
  void restored() {
    mSource = nullptr;
    mSnapshot = nullptr;
    mDirty.clear();
    mEntryMark = 0;
    // Atoms that turned to leaf classes of their own after the state was held: its texts
    // came from plain leaves of theirs.
    for (uint32_t k : mAlways) setStateTo(k, mEntryIds[k]);
  }

  void setMayFlag(size_t k, char may) {
    mFlagging += (may != 0) - (mMayFlag[k] != 0);
    mMayFlag[k] = may;
  }

  void setId(size_t k, uint32_t id, uint64_t hash) {
    mHash += hash - mFieldHashes[k];
    mFieldHashes[k] = hash;
    mIds[k] = id;
    writeField(k, id);
  }

  // Into mKey, at the place the layout of mPlacesVersion gives; a later layout packs all
  // again (key()).
  void writeField(size_t k, uint32_t id) {
    if (k >= mPlaces.size()) return;
    const StateStore::FieldPlace& f = mPlaces[k];
    uint64_t& w = mKey[f.word];
    w = (w & ~(f.mask << f.bit)) | (static_cast<uint64_t>(id) << f.bit);
  }

  // Each atom's id of its known text, and the vector's hash; how many atoms (of those not
  // written at every step) have no known text.
  std::vector<uint32_t> mIds;
  std::vector<uint64_t> mFieldHashes;  // of each atom's id, the parts of mHash
  // mIds packed, and the layout its fields were written in.
  std::vector<uint64_t> mKey;
  std::vector<StateStore::FieldPlace> mPlaces;
  std::vector<size_t> mWordEnd;  // per word of mKey, the atom after its last field
  unsigned mPlacesVersion = UINT32_MAX;
  size_t mFlagging = 0;  // atoms whose known text may hold an observer word
  uint64_t mHash = 0;
  size_t mNulls = 0;
  std::unordered_map<const Component*, uint32_t> mIndexOf;
  std::unordered_map<const Connector*, Reach> mReach;  // its values never move
  static const size_t REACH_CACHE = 256;
  std::pair<const Connector*, Reach*> mReachCache[REACH_CACHE] = {};
  std::vector<Priority*> mPriorities;
  std::vector<Connector*> mConnectors;
  MemoUse mMemoUse = MemoUse::Off;
  std::vector<uint32_t> mMemoAfter;
  Mismatch mMismatch = {0, 0, 0};
  // Atoms whose text the step took from the memo while the model holds the one of
  // mHeldId: written before the model's code runs, unless a restore brings the step back.
  std::vector<char> mStale;
  std::vector<uint32_t> mHeldId;
  std::vector<uint32_t> mStaleList;
  // The id whose offers each atom's ports show, and the offers learnt per atom and id
  // (offersOf). With mLazy, restores and activations leave the atoms' variables behind.
  std::vector<uint32_t> mShownId;
  std::vector<std::vector<uint64_t>> mOffers;
  std::vector<LinkPorts> mLinkPorts;  // learnLinks()
  bool mLazy = false;
  bool mCheckOffers = false;
  // Per atom: the state it gave for the successor taken last (owned until the tree is made),
  // its part and code for identification, and whether its text may hold an observer word.
  std::vector<Node*> mAsked;
  std::vector<char> mAskedNull;
  std::vector<uint32_t> mFresh;  // the atoms asked
  std::vector<AtomText> mParts;
  std::vector<char> mMayFlag;
  int mFaulty = -1;
  bool mUnknown = false;
  std::vector<TextCode> mCodes;  // of each atom's known text
  // The state restored last, each atom's part of it, and the atoms changed since.
  Node* mSource = nullptr;
  std::vector<Node*> mLeaves;
  std::vector<uint32_t> mDirty;
  std::vector<uint32_t> mAlways;
  // The snapshot taken last, each atom's part of it, and where in mDirty the atoms changed
  // since it begin.
  Node* mSnapshot = nullptr;
  std::vector<Node*> mSnapLeaves;
  size_t mSnapMark = 0;
  bool mActivated = false;
};

// A connector's feasible lists by the set of its offered ports, for a connector declared with
// setGuardOnOffers() and only while its ports carry no timing constraint: the list is then
// a function of that set. Priorities may mark or unlink the interactions of a list, so a list
// taken from the memo is linked and cleared again as an evaluation would leave it.
class OfferMemo : public FeasibleMemo {
 public:
  static const int MAX_PORTS = 10;

  OfferMemo(Connector* c, bool check)
      : mConnector(c), mCheck(check), mLists(size_t(1) << c->ports().count()) {
    c->setFeasibleMemo(this);
  }
  ~OfferMemo() override { mConnector->setFeasibleMemo(nullptr); }
  OfferMemo(const OfferMemo&) = delete;
  OfferMemo& operator=(const OfferMemo&) = delete;

  bool recall(Connector* c) override {
    uint32_t key = 0;
    if (!keyOf(c, key) || !mLists[key].known) return false;
    const std::vector<Interaction*>& list = mLists[key].list;
    for (size_t i = 0; i < list.size(); ++i) {
      list[i]->mDominated = false;
      list[i]->mNext = i + 1 < list.size() ? list[i + 1] : nullptr;
    }
    c->mFeasibleInter = list.empty() ? nullptr : list.front();
    if (mCheck) check(c, list);
    return true;
  }

  void remember(Connector* c) override {
    uint32_t key = 0;
    if (!keyOf(c, key)) return;
    std::vector<Interaction*> list;
    for (Interaction* i = c->mFeasibleInter; i != nullptr; i = i->mNext) {
      if (i->mConstraint != nullptr) return;
      list.push_back(i);
    }
    mLists[key].list.swap(list);
    mLists[key].known = true;
  }

 private:
  struct Known {
    bool known = false;
    std::vector<Interaction*> list;
  };

  static bool keyOf(Connector* c, uint32_t& key) {
    key = 0;
    for (int i = 0; i < c->mPorts.count(); ++i) {
      const Port* p = c->mPorts[i];
      if (p->mConstraint != nullptr) return false;
      if (p->mSynced) key |= uint32_t(1) << i;
    }
    return true;
  }

  static std::string describe(const std::vector<Interaction*>& list) {
    std::string out;
    for (Interaction* i : list) {
      out += out.empty() ? "{" : " {";
      bool first = true;
      for (int p = 0; p < i->mConnector->mPorts.count(); ++p) {
        if (!i->mSynced.in(p)) continue;
        if (!first) out += ",";
        out += std::to_string(p);
        first = false;
      }
      out += "}";
    }
    return out.empty() ? "nothing" : out;
  }

  void check(Connector* c, const std::vector<Interaction*>& list) {
    c->computeFeasibleInters();
    std::vector<Interaction*> real;
    for (Interaction* i = c->mFeasibleInter; i != nullptr; i = i->mNext) real.push_back(i);
    if (real == list) return;
    checkFailed(std::string("the memo of connector ") + (c->name() != nullptr ? c->name() : "") +
                " gives " + describe(list) + " where evaluating it gives " + describe(real) +
                "; it is declared with setGuardOnOffers(), but its guard depends on more than "
                "the offered ports");
  }

  Connector* mConnector;
  bool mCheck;
  std::vector<Known> mLists;
};

namespace {

// What an activation leaves for the search: the legal chain and every connector's feasible
// list with its domination marks and constraints, and the offers of exported ports.
std::string describeActivation(Connector* legal, const std::vector<Connector*>& all) {
  std::ostringstream out;
  auto list = [&out](Connector* c) {
    out << (c->name() != nullptr ? c->name() : "") << (c->mLegal ? " legal" : "")
        << (c->mDominated ? " dominated" : "") << ":";
    activation::describeFeasible(out, c);
    out << "\n";
  };
  out << "chain:\n";
  for (Connector* c = legal; c != nullptr; c = c->mNext) list(c);
  out << "all:\n";
  for (Connector* c : all) list(c);
  return out.str();
}

[[noreturn]] void checkFailed(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "Exploration check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

const char* textOrNull(const Leaf* leaf) {
  const char* t = leaf != nullptr ? textOf(leaf) : nullptr;
  return t != nullptr ? t : "(none)";
}

std::vector<const Leaf*> leavesOf(const Node* tree) {
  std::vector<const Leaf*> leaves;
  visitLeaves(tree, [&leaves](const Leaf* l) {
    leaves.push_back(l);
    return true;
  });
  return leaves;
}

// The observer flags, kept while a snapshot made only for comparison is taken and dropped.
struct SavedFlags {
  SavedFlags() : prune(global_prune), error(global_error), faulty(faulty_leaf) {}
  void restore() const {
    global_prune = prune;
    global_error = error;
    faulty_leaf = faulty;
  }
  bool prune, error;
  Leaf* faulty;
};

const char* advice =
    "if some code outside its transitions and connector actions changes it, call "
    "setChangedElsewhere() on that atom, or explore with QUN_EXPLORE=full";

}  // namespace

const ExpansionStep::Label& ExpansionStep::findLabel(Connector* c,
                                                     const BitVector& synced) const {
  if (c == nullptr) {
    mUncached.text.clear();
    return mUncached;
  }
  if (c->mPorts.count() > 64) {
    mUncached.text = c->rt_label(synced);
    return mUncached;
  }
  const LabelKey key = labelKey(c, synced);
  auto found = mLabels.find(key);
  if (found == mLabels.end()) {
    Label made{c->rt_label(synced)};
    made.plain = made.text.find_first_of("\n\r") == std::string::npos;
    found = mLabels.emplace(key, std::move(made)).first;
  }
  RecentLabel& recent = mRecentLabels[recentSlot(key)];
  recent.key = key;
  recent.label = &found->second;
  return found->second;
}

ExpansionStep::ExpansionStep(Scheduler& s, StateStore& store, Counters& counters)
    : mSched(s), mStore(store), mCounters(counters), mRoad(roadFromEnvironment()) {}

ExpansionStep::~ExpansionStep() {
  mMemos.clear();
  if (mIncremental != nullptr) mIncremental->discard();
  delete mPending;
}

namespace {

void atomsInTextOrder(const Compound* c, std::vector<const Component*>& atoms) {
  for (int i = 0; i < c->mComponents.count(); ++i) {
    const Component* comp = c->mComponents[i];
    if (comp->isCompound())
      atomsInTextOrder(static_cast<const Compound*>(comp), atoms);
    else
      atoms.push_back(comp);
  }
}

}  // namespace

void checkStateTexts(Compound* root, Node* initial, bool warn) {
  const SavedFlags flags;
  root->setState(initial);
  Node* back = root->getState();
  std::vector<const Component*> atoms;
  atomsInTextOrder(root, atoms);
  const std::vector<const Leaf*> written = leavesOf(initial), read = leavesOf(back);
  for (size_t i = 0; warn && i < written.size() && i < read.size(); ++i) {
    const char* wanted = textOrNull(written[i]);
    const char* got = textOrNull(read[i]);
    if (std::strcmp(wanted, got) == 0) continue;
    // Named as the other warnings of exploration name an atom: with its holder.
    std::string name = "?";
    if (i < atoms.size()) {
      const Component* atom = atoms[i];
      name = atom->holder() != nullptr ? std::string(nameOf(atom->holder())) + "/" : "";
      name += nameOf(atom);
    }
    std::fprintf(stderr,
                 "qun: warning: atom '%s' reads its initial state text \"%s\" back as \"%s\": "
                 "its setState does not undo its getState, so the exploration may merge or "
                 "split states\n",
                 name.c_str(), wanted, got);
  }
  std::fflush(stderr);
  delete back;
  flags.restore();
}

Node* ExpansionStep::initialState(bool warn) {
  mSched.mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  Node* initial = mSched.mSystem->getState();
  initial->setIndex(0);
  checkStateTexts(mSched.mSystem, initial, warn);
  if (mRoad != Road::Full) {
    mIncremental.reset(new Incremental(mStore));
    if (!mIncremental->build(mSched.mSystem, initial)) mIncremental.reset();
  }
  const MemoUse memo = memoFromEnvironment();
  if (mIncremental != nullptr && mRoad == Road::Incremental) mIncremental->useTransitionMemo(memo);
  if (mIncremental != nullptr && memo != MemoUse::Off) {
    for (Connector* c : mIncremental->connectors())
      if (c->guardOnOffers() && c->ports().count() <= OfferMemo::MAX_PORTS)
        mMemos.emplace_back(new OfferMemo(c, memo == MemoUse::Check));
  }
  bool isNew = false;
  mStore.enter(initial, 0, isNew);
  return initial;
}

namespace {

// Stops with `problem` (given the atom, the text written and the text read) at the first atom
// whose text in a fresh snapshot of `root` differs from its text in `state`.
template <class Problem>
void compareWithModel(Compound* root, Node* state, const Incremental& road, Problem&& problem) {
  const SavedFlags flags;
  Node* back = root->getState();
  const std::vector<const Leaf*> written = leavesOf(state), read = leavesOf(back);
  const auto& entries = road.entries();
  for (size_t i = 0; i < written.size() && i < read.size(); ++i) {
    if (std::strcmp(textOrNull(written[i]), textOrNull(read[i])) == 0) continue;
    checkFailed(problem(i < entries.size() ? nameOf(entries[i].comp) : "?",
                        std::string(textOrNull(written[i])), std::string(textOrNull(read[i]))));
  }
  delete back;
  flags.restore();
}

}  // namespace

void ExpansionStep::restoreEntry(uint32_t entry) {
  mIncremental->restoreEntry(entry);
  if (mRoad == Road::Check) {
    std::unique_ptr<Node> tree(mStore.treeOf(entry));
    checkRestored(tree.get());
  }
}

const Node* ExpansionStep::recordTree() { return mIncremental->recordTree(mSched.mSystem); }

const uint32_t* ExpansionStep::entryIds() const { return mIncremental->entryIds(); }

void ExpansionStep::restoreIncremental(Node* state) {
  mIncremental->restore(mSched.mSystem, state);
  if (mRoad == Road::Check) checkRestored(state);
}

void ExpansionStep::restoreSourceIncremental(Node* state) {
  mIncremental->restoreSource(mSched.mSystem, state);
  if (mRoad == Road::Check) checkRestored(state);
}

void ExpansionStep::checkRestored(Node* state) {
  compareWithModel(mSched.mSystem, state, *mIncremental,
                   [](const char* atom, const std::string& wanted, const std::string& got) {
                     return std::string("restoring only the atoms that differ leaves the atom ") +
                            atom + " in \"" + got + "\" instead of \"" + wanted + "\"; " +
                            advice;
                   });
  // Then the whole state, as the full road writes it, which must read back as it was written.
  mSched.mSystem->setState(state);
  mIncremental->learn(state);
  compareWithModel(mSched.mSystem, state, *mIncremental,
                   [](const char* atom, const std::string& wanted, const std::string& got) {
                     return std::string("the atom ") + atom + " given the state \"" + wanted +
                            "\" reads back as \"" + got +
                            "\": its setState does not undo its getState";
                   });
}

Connector* ExpansionStep::activateIncremental() {
  Connector* legal = mIncremental->activate(mSched.mSystem);
  if (mRoad != Road::Check) return legal;
  const std::string incremental = describeActivation(legal, mIncremental->connectors());
  Connector* whole = mSched.mSystem->selectExplored(mSched.mSystem->activate(false));
  const std::string full = describeActivation(whole, mIncremental->connectors());
  if (incremental != full)
    checkFailed("evaluating only the invalidated connectors gives\n" + incremental +
                "where evaluating every connector gives\n" + full + advice);
  return whole;
}

void ExpansionStep::executeOnly(Connector* c, bool activated) {
  mSched.mConnectorChoice = c;
  mLabelOf = c;
  mLabelSynced = c->mFeasibleInter != nullptr ? c->mFeasibleInter->mSynced : BitVector::EMPTY;
  mLabelMade = false;
  delete mPending;
  mPending = nullptr;
  if (mIncremental != nullptr && mRoad != Road::Check) {
    global_prune = false;
    global_error = false;
    faulty_leaf = nullptr;
    if (!mIncremental->executeAndTake(c, activated)) {
      const Incremental::Mismatch& m = mIncremental->mismatch();
      memoFailed(m.atom, m.remembered, m.executed);
    }
    return;
  }
  executeChosen(c);
  // Only the snapshot raises them.
  global_prune = false;
  global_error = false;
  faulty_leaf = nullptr;
  if (mIncremental == nullptr) {
    mPending = mSched.mSystem->getState();
    return;
  }
  Node* whole = mSched.mSystem->getState();
  const bool prune = global_prune, error = global_error;
  std::vector<std::string> texts;
  int faulty = -1;
  for (const Leaf* l : leavesOf(whole)) {
    if (l == faulty_leaf) faulty = static_cast<int>(texts.size());
    texts.push_back(textOrNull(l));
  }
  delete whole;
  global_prune = false;
  global_error = false;
  faulty_leaf = nullptr;
  mIncremental->take(c);
  Node* part = mIncremental->tree(mSched.mSystem);
  const std::vector<const Leaf*> leaves = leavesOf(part);
  int partFaulty = -1;
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (leaves[i] == faulty_leaf) partFaulty = static_cast<int>(i);
    if (i < texts.size() && texts[i] == textOrNull(leaves[i])) continue;
    const auto& entries = mIncremental->entries();
    checkFailed("after " + label() + " the atom " +
                (i < entries.size() ? nameOf(entries[i].comp) : "?") + " is in \"" +
                (i < texts.size() ? texts[i] : "(none)") +
                "\" but the snapshot of the atoms that took part keeps \"" +
                textOrNull(leaves[i]) + "\"; " + advice);
  }
  if (leaves.size() != texts.size() || prune != global_prune || error != global_error ||
      faulty != partFaulty)
    checkFailed("after " + label() + " the observer flags of a whole snapshot differ");
  if (!mIncremental->sameKey(mStore, part))
    checkFailed("after " + label() + " the atoms' parts give another key than the snapshot");
  mPending = part;
}

void ExpansionStep::memoFailed(size_t atom, uint32_t remembered, uint32_t executed) const {
  checkFailed("after " + label() + " the memo of transitions gives the atom " +
              nameOf(mIncremental->entries()[atom].comp) + " \"" +
              mStore.interned(atom, remembered).text + "\" where executing gives \"" +
              mStore.interned(atom, executed).text +
              "\"; its atoms are declared with setBehaviourOnText() and its connectors with "
              "setDataOnPorts(), but their code reads or writes more than the atoms' texts");
}

const uint32_t* ExpansionStep::pendingIds() const {
  if (mPending != nullptr || mIncremental == nullptr || mRoad == Road::Check) return nullptr;
  return mIncremental->takenIds();
}

uint64_t ExpansionStep::pendingHash() const { return mIncremental->hash(); }

void ExpansionStep::dropPending() {
  if (mIncremental != nullptr) mIncremental->discard();
  delete mPending;
  mPending = nullptr;
}

bool ExpansionStep::restoreIds(const uint32_t* ids, bool again) {
  if (mIncremental == nullptr || mRoad == Road::Check) return false;
  mIncremental->restoreIds(ids, again);
  return true;
}

Node* ExpansionStep::successorTree() {
  if (mPending != nullptr || mIncremental == nullptr || mRoad == Road::Check) {
    Node* t = mPending;
    mPending = nullptr;
    return t;
  }
  return mIncremental->tree(mSched.mSystem);
}

bool ExpansionStep::deferrable() const {
  return mIncremental != nullptr && mRoad == Road::Incremental && mPending == nullptr &&
         !global_prune && !global_error && !mCounters.full() && mIncremental->vectorOnly(mStore) &&
         mStore.hasIds(mStore.newestEntry());
}

void ExpansionStep::holdBack() {
  mDeferred.connector = mLabelOf;
  mDeferred.synced = mLabelSynced;
  // Of one length throughout: copied in place, without a call.
  const std::vector<uint32_t>& ids = mIncremental->ids();
  mDeferred.ids.resize(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) mDeferred.ids[k] = ids[k];
  mDeferred.hash = mIncremental->hash();
  const uint64_t* key = mIncremental->key();
  mDeferred.key.assign(key, key + mStore.packedWords());
  mDeferred.keyVersion = mIncremental->keyVersion();
  mDeferred.held = true;
}

void ExpansionStep::swapLabel() {
  std::swap(mLabelOf, mDeferred.connector);
  std::swap(mLabelSynced, mDeferred.synced);
  mSched.mConnectorChoice = mLabelOf;
  mLabelMade = false;
}

bool ExpansionStep::executeAhead(Connector* c, Ahead& out) {
  if (mIncremental == nullptr || mRoad != Road::Incremental || !mStore.byVectors() ||
      mCounters.full() || !mIncremental->repeatable(c))
    return false;
  executeOnly(c, true);
  const bool kept = deferrable();
  if (kept) {
    out.key = mIncremental->key();
    out.words = static_cast<unsigned>(mStore.packedWords());
    out.hash = mIncremental->hash();
    out.version = mIncremental->keyVersion();
  }
  // Taken again, flags and all, when its record is.
  mIncremental->discard();
  global_prune = false;
  global_error = false;
  faulty_leaf = nullptr;
  return kept;
}

bool ExpansionStep::identifyAhead(Connector* c, const BitVector& synced, const Ahead& v,
                                  bool last, Successor& s) {
  if (!mStore.byVectors() || v.version != mStore.placesVersion()) return false;
  mSched.mConnectorChoice = c;
  mLabelOf = c;
  mLabelSynced = synced;
  mLabelMade = false;
  s = Successor();
  if (mCounters.full()) {
    s.unnumbered = true;
    return true;
  }
  s.number = mStore.enterPacked(v.key, v.hash, mCounters.totalNodes, s.isNew);
  if (s.isNew && last) mIncremental->inEntry(mStore.newestEntry());
  return true;
}

Successor ExpansionStep::identifyPending() {
  if (mTakingDeferred) {
    // Held back with no tree and no observer word: entered from its ids alone, as it would
    // have been right after its execution.
    Successor s;
    if (mCounters.full()) {
      s.unnumbered = true;
      return s;
    }
    s.number =
        mStore.byVectors() && mDeferred.keyVersion == mStore.placesVersion()
            ? mStore.enterPacked(mDeferred.key.data(), mDeferred.hash, mCounters.totalNodes,
                                 s.isNew)
            : mStore.enter(mDeferred.ids.data(), mDeferred.hash, mCounters.totalNodes, s.isNew);
    return s;
  }
  if (mPending != nullptr || mIncremental == nullptr || mRoad == Road::Check) {
    Node* t = mPending;
    mPending = nullptr;
    Successor s;
    try {
      s = identify(t);
    } catch (const std::bad_alloc&) {
      deleteSnapshot(t);
      throw;
    }
    if (!s.isNew) {
      deleteSnapshot(t);
      s.state = nullptr;
    }
    return s;
  }
  Successor s;
  if (mCounters.full()) {
    mIncremental->discard();
    s.unnumbered = true;
    return s;
  }
  const uint32_t candidate = mCounters.totalNodes;
  s.number = mIncremental->enter(mStore, candidate, s.isNew);
  if (!s.isNew) {
    mIncremental->discard();
    return s;
  }
  s.pruned = global_prune;
  // A state of plain leaves without observer words is held by its entry alone.
  if (!global_prune && !global_error && mStore.byVectors() && mStore.hasIds(mStore.newestEntry())) {
    mIncremental->discard();
    mIncremental->inEntry(mStore.newestEntry());
    return s;
  }
  s.state = mIncremental->tree(mSched.mSystem);
  s.state->setIndex(candidate);
  return s;
}

}  // namespace explore

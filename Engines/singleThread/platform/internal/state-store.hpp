// The seen-state store of exploration, private to the engine: the table that numbers each
// state text once, and the held snapshots that wait packed until the search needs them again.
#ifndef QUN_INTERNAL_STATE_STORE_HPP
#define QUN_INTERNAL_STATE_STORE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "states.hpp"

namespace explore {

// Lengths and counts in groups of seven bits, lowest first, a set top bit saying that another
// group follows: the one count code of the store and of what exploration sends elsewhere.
void putCount(std::string& out, size_t n);
size_t getCount(const unsigned char*& p);
size_t getCount(const char*& p);

// An atom's text in a leaf, null when it has none.
inline const char* textOf(const Leaf* leaf) {
  return leaf->aleaf != nullptr ? leaf->aleaf->value : nullptr;
}

// Calls `visit` with each leaf of `tree` in state-text order, and with null for each missing
// child. Stops at the first call that returns false, and then returns false.
template <class Visit>
bool visitLeaves(const Node* tree, Visit&& visit) {
  if (tree->isLeaf()) return visit(static_cast<const Leaf*>(tree));
  const Nonleaf* n = static_cast<const Nonleaf*>(tree);
  for (int i = 0; i < n->numChild; ++i) {
    const Node* child = n->children[i];
    // Leaves are visited here rather than in a call of their own: this walk is the hot part
    // of identifying a state.
    if (child == nullptr || child->isLeaf()) {
      if (!visit(static_cast<const Leaf*>(child))) return false;
    } else if (!visitLeaves(child, visit)) {
      return false;
    }
  }
  return true;
}

// The codes under which the seen-state table packs one atom's text, one for each letter the
// packer may hold before it (none, 'T', 'F': a text ending in one of them leaves it held), for
// texts whose code is short. With the codes of the texts it already knows, a state made mostly
// of them is identified without reading them again.
struct TextCode {
  uint32_t bits[3] = {0, 0, 0};
  uint8_t count[3] = {0, 0, 0};  // bits used, at most MAX_BITS
  uint8_t held[3] = {0, 0, 0};   // the letter the packer holds after the text
  bool valid[3] = {false, false, false};
  static const unsigned MAX_BITS = 24;
};
TextCode codeOf(const char* text);

// One atom's part of a state, for identifying a state that has no tree.
struct AtomText {
  const char* text = nullptr;  // null when the atom's leaf holds no text
  bool missing = false;        // the atom gave no state at all (a null child)
};

// The seen-state table with what packs texts into it and what held snapshots share. A state
// is identified by its state text alone; its number is the one given when it was entered.
//
// When the step knows every atom's text, a state is entered as the vector of its atoms' ids:
// each atom's texts are interned, one id per distinct text, and the table holds the vectors
// packed. Two different vectors spell different state texts unless an atom has a text that
// extends another of its texts by a character that the texts after it may begin with; once
// the interned texts allow that, or an atom gives no text, the store goes back to texts for
// good, entering again every state it holds, under the same entry and number.
class StateStore {
 public:
  StateStore();
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // What the store keeps of one interned atom text.
  struct Interned {
    const char* text;  // stays where it is for the store's life
    TextCode code;
    bool mayFlag;  // the text may hold an observer word
    bool breaks;   // the text holds a line break, which a record cannot show
    uint32_t length;
    uint64_t hash;  // fieldHash(atom, id)
    // The text's first letters, zero past its end: most texts are copied into a record as
    // this one block, without a look at their length first.
    char head[16];
  };
  // Identifies states as vectors of `atoms` ids from now on; the table must be empty.
  void startVectors(size_t atoms);
  // True while states are identified by vectors.
  bool byVectors() const;
  // Makes room for the texts of `atoms` atoms in a store that never identified by vectors,
  // so that intern() takes them all the same. No effect on a store that has the room.
  void internFor(size_t atoms);
  // The id of `text` among the texts of atom `atom`, interned when new. In vector mode a new
  // text may end it.
  uint32_t intern(size_t atom, const char* text);
  const Interned& interned(size_t atom, uint32_t id) const;
  // The letters spell() may write past the text it spells.
  static constexpr size_t SPELL_SLACK = sizeof Interned::head;
  static constexpr size_t SPELT_BREAK = SIZE_MAX;
  // Writes at `out` the state text that `ids` spell (one interned id per atom, in state-text
  // order) and returns its length, or SPELT_BREAK, with nothing of use written, when one of
  // the texts holds a line break. Nothing is written at or past out + room, and the text is
  // written only when its length and SPELL_SLACK fit in `room`: otherwise the length alone
  // says how much room it takes. One call a state, the texts copied a block at a time.
  size_t spell(const uint32_t* ids, char* out, size_t room) const;
  // The part of a vector's hash that the id of one atom gives: a vector's hash is the sum.
  static uint64_t fieldHash(size_t atom, uint32_t id);
  // The number of the state of the vector `ids` (one per atom, hashed to `hash`), entering it
  // as `candidate` when new. Once vectors are given up, the state of the text the ids spell.
  uint32_t enter(const uint32_t* ids, uint64_t hash, uint32_t candidate, bool& isNew);
  // Where each atom's id lies in a packed vector of ids: word, first bit and mask. The places
  // change (and placesVersion() with them) when an atom's ids outgrow their width.
  struct FieldPlace {
    unsigned word, bit;
    uint64_t mask;
  };
  const std::vector<FieldPlace>& places() const;
  unsigned placesVersion() const;
  size_t packedWords() const;
  // enter() for a vector that the caller keeps packed in packedWords() words as places()
  // lays it out now: a step that changes a few ids writes only their fields. Only in vector
  // mode.
  uint32_t enterPacked(const uint64_t* words, uint64_t hash, uint32_t candidate, bool& isNew);
  // A hint that a vector hashed to `hash` is entered soon: the slot it is first looked for in
  // is loaded meanwhile. No effect on what the store holds.
  void prefetch(uint64_t hash) const;
  // The same for a vector also given packed as places() lays it out now: a narrow layout is
  // looked up by the vector itself, whose place its hash does not give.
  void prefetch(uint64_t hash, const uint64_t* words) const;
  // A later hint for the same vector, once its slot had time to load: the entry the lookup
  // compares first loads meanwhile. It waits for the slot: false when the slots show that no
  // vector of that hash is held (the vector is new), true when one may be.
  bool prefetchEntryOrNew(uint64_t hash) const;
  // True when the vector `ids` spells the state text of `state`.
  bool sameKey(const Node* state, const uint32_t* ids);
  // Whether enter() and enterPacked() give the number of a state seen before (they do
  // unless told otherwise). When not, they may give NOT_LOOKED_UP for one: a search that
  // writes no records has no use for it, and its load is the one that misses.
  void wantNumbers(bool want);
  static constexpr uint32_t NOT_LOOKED_UP = UINT32_MAX;
  // Goes back to texts for good.
  void stopVectors();
  // Leaves the report of snapshots without an atom's state to the caller: a distributed run
  // enters states at their owners, which are not where one process would report them.
  void setQuiet(bool quiet);
  // Takes the shape of every snapshot from `state` (trees of other classes have none).
  void setShape(const Node* state);
  // True when the ids of `entry` are known and a tree of the shape can be made from them.
  bool hasIds(uint32_t entry) const;
  // The ids of `entry`, valid until the next call on the store.
  const uint32_t* idsOf(uint32_t entry);
  // The vector of `entry` packed in packedWords() words as places() lays it out now, valid
  // until the next call on the store. Only in vector mode.
  const uint64_t* wordsOf(uint32_t entry);
  // A new snapshot of `entry` in the shape.
  Node* treeOf(uint32_t entry);

  // The number of the state with the text of `state`, entering it as `candidate` when new.
  uint32_t enter(const Node* state, uint32_t candidate, bool& isNew);
  // The same for a state given as its atoms' parts in state-text order, each with its code.
  uint32_t enter(const AtomText* parts, const TextCode* codes, size_t n, uint32_t candidate,
                 bool& isNew);
  // True when the parts and the tree would be entered under the same key.
  bool sameKey(const Node* state, const AtomText* parts, const TextCode* codes, size_t n);
  // The table entry of the state entered last, when it was new.
  uint32_t newestEntry() const;
  // Entries in the table: one per numbered state.
  size_t size() const;

 private:
  friend struct Held;
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// A snapshot that the search still needs: its tree, or what rebuilds it (its ids in the
// seen-state table, the text of its seen-state entry with its leaf lengths, or packTree bytes).
struct Held {
  Node* tree = nullptr;
  // Leaf lengths unless those of the shelf, or packTree bytes; a pointer, so that the many
  // states held by their ids alone take little room.
  std::unique_ptr<std::string> packed;
  uint32_t index = 0;
  uint32_t entry = 0;  // of the seen-state table
  int32_t refs = 0;    // pending records that start from it
  bool textual = false;
  bool byIds = false;  // the step can restore it from its entry without a tree

  // Packs the tree unless faulty_leaf points into it or it cannot be rebuilt exactly.
  void pack(StateStore& store);
  Node* unpacked(StateStore& store);
};

// True when `leaf` is one of the leaves of `tree`.
bool leafIn(const Node* tree, const Leaf* leaf);

// Deletes a snapshot that no one needs, first forgetting the flagged leaf when it is one of
// the snapshot's leaves.
void deleteSnapshot(Node* tree);

}  // namespace explore

#endif

// The MPI-free pieces of the distributed breadth-first explorer: how a state travels between
// processes, which process owns it, the seen-state table of one process, the numbering of a
// level's new states and the record chunks a process contributes to the four files.
//
// Breadth-first numbers the new states of a level in the order in which a single process
// discovers them. That order is fixed by a key: the number of the first state that reaches the
// new state and the position of the transition in that state's chain. Every process expands a
// contiguous range of the level's states in number order, so its records of the level are a
// contiguous piece of each file, and the files are the pieces in process order.
#ifndef QUN_MPI_LEVEL_ORDER_HPP
#define QUN_MPI_LEVEL_ORDER_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Node;

namespace qun {
namespace mpi {

// (number of the expanded state) << 32 | (position of the transition in its chain).
using Key = uint64_t;
const Key NO_KEY = ~Key(0);
inline Key makeKey(uint32_t source, uint32_t position) {
  return (static_cast<Key>(source) << 32) | position;
}
inline uint32_t keySource(Key k) { return static_cast<uint32_t>(k >> 32); }

// A snapshot split in two: its shape (in preorder, an inner node is 'N' and its child count, a
// leaf 'L' and its text's length, a leaf without value 'E' or 'V', a missing child 'Z') and its
// state text appended to `text`. Only plain Leaf and Nonleaf nodes travel: a model that
// derives its own node classes cannot be explored on several processes. Returns the number of missing children. Snapshots of one
// model mostly share a shape, so a process keeps each shape once and the texts packed.
size_t encodeShape(const Node* tree, std::string& shape, std::string& text);
// True when the tree holds only the node classes that travel (plain Leaf and Nonleaf).
bool plainTree(const Node* tree);
// Rebuilds the tree from its shape, taking the leaf texts in order from `text`; both move on.
Node* buildTree(const char*& shape, const char*& text);

// State texts packed for the seen-state table and the messages, a prefix code made for the
// texts of the state-text writers, taken greedily: "F," is the bit 0, "T," the bits 10, and 11
// is followed by four bits for ",", "T", "F", a digit or a space, or by 1111 and the eight bits
// of any other character. Equal texts pack alike and the code reads back, so different texts
// never do. The last byte is filled with ones, which never make a whole code.
void packText(const std::string& text, std::string& out);
void unpackText(const char* packed, size_t length, std::string& out);

// Which process owns a state, from its text. Independent of the seen-state table's hash so that
// a process's table spreads its own states evenly.
int ownerOf(const std::string& text, int processes);

// A 64-bit digest of a list of words (each word counts with its length, so that no two lists
// run together alike): what the processes of a run compare to find out that they agree.
uint64_t digestWords(const std::vector<std::string>& words);

// M items split evenly over P processes: process r gets [itemStart(r), itemStart(r + 1)).
inline int itemRank(uint64_t item, uint64_t items, int processes) {
  return items == 0 ? 0 : static_cast<int>(item * static_cast<uint64_t>(processes) / items);
}
inline uint64_t itemStart(int rank, uint64_t items, int processes) {
  const uint64_t p = static_cast<uint64_t>(processes);
  return (static_cast<uint64_t>(rank) * items + p - 1) / p;
}

// The seen-state table of the states one process owns: each text once, with a value (a state
// number, or a mark of the caller's choosing while the number is not known).
class OwnedStates {
 public:
  OwnedStates();
  size_t size() const { return mValue.size(); }
  // The entry of `text`, made with `value` when the text is new.
  uint32_t enter(const char* text, size_t length, uint32_t value, bool& isNew);
  uint32_t enter(const std::string& text, uint32_t value, bool& isNew) {
    return enter(text.data(), text.size(), value, isNew);
  }
  uint32_t& value(uint32_t entry) { return mValue[entry]; }
  // The bytes entered for an entry, and in `length` how many.
  const char* stored(uint32_t entry, size_t& length) const;
  // Bytes held, for the memory report.
  size_t bytes() const;

 private:
  bool same(uint32_t entry, const char* text, size_t length) const;
  void grow();

  std::vector<uint64_t> mSlots;  // tag << 32 | entry + 1; 0 is empty
  size_t mMask;
  std::vector<uint64_t> mWhere;  // chunk << 32 | offset of each entry's length and text
  std::vector<uint32_t> mValue;
  std::vector<std::unique_ptr<unsigned char[]>> mChunks;
  size_t mChunkSize = 0;
  size_t mUsed = 0;
};

// A new state as the process that discovered it first sees it: told by the state's owner that
// `key` is the state's smallest key. `owner` and `slot` say where the answer goes back.
struct Claim {
  Key key = 0;
  int owner = 0;
  uint32_t slot = 0;
  bool pruned = false;
  uint32_t number = 0;       // filled by numberClaims
  uint64_t item = NO_KEY;    // position in the next level's queue; NO_KEY when pruned
};

// No number: the numbers ran out before the claim's turn.
const uint32_t UNNUMBERED = 0xFFFFFFFFu;

// Sorts the claims by key and numbers them from `firstNumber` in that order; the ones not
// pruned also get consecutive queue positions from `firstItem`. Numbers stop below `numbers`:
// the claims after the last one get UNNUMBERED and no queue position. Returns how many got a
// number.
size_t numberClaims(std::vector<Claim>& claims, uint64_t firstNumber, uint64_t firstItem,
                    uint64_t numbers = UNNUMBERED);

// What a process recorded while expanding its range of a level.
struct ExpandedState {
  uint32_t number = 0;
  std::string text;
  bool deadlock = false;
  size_t firstTransition = 0;
  size_t transitions = 0;
};

// Kept for every transition of a level: small.
struct Transition {
  Key key = 0;
  uint32_t label = 0;   // index in the process's label list
  uint32_t target = 0;  // number of the target state, once known
  int32_t owner = 0;    // of the target state
  int32_t leaf = -1;    // index of the flagged leaf's text, for a pruned record; -1 for none
  bool pruned = false;  // the target was flagged "PRUNE"
  bool first = false;   // this transition discovered the target (its smallest key)
};

struct LevelChunks {
  std::string aut, state, pruned, deadlock;
  void clear() {
    aut.clear();
    state.clear();
    pruned.clear();
    deadlock.clear();
  }
};

struct LevelCounts {
  uint64_t items = 0;  // expanded states recorded
  uint64_t transitions = 0;
  uint64_t pruned = 0;
  uint64_t deadlocks = 0;
};

// Varint counts as in the encodings above.
void putCount(std::string& out, size_t n);
size_t getCount(const char*& p);

// Appends the records of one process's range to the chunks, in the order a single process
// writes them, keeping only what comes before `cut` (the key of the error transition, or
// NO_KEY): states up to its source, transitions before it. With `write` false only counts.
LevelCounts writeLevel(const std::vector<ExpandedState>& states,
                       const std::vector<Transition>& transitions,
                       const std::vector<std::string>& labels,
                       const std::vector<std::string>& leaves, Key cut, bool write,
                       LevelChunks& out);

// The state records of states queued but never expanded (a run stopped by a signal).
void writeQueued(uint32_t number, const std::string& text, LevelChunks& out);

// Signed decimal as "%d" writes it.
void appendDecimal(std::string& out, uint32_t u);

}  // namespace mpi
}  // namespace qun

#endif

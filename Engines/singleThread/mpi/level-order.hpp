// The MPI-free pieces of the distributed breadth-first explorer: which process owns a state,
// the numbering of a level's new states and the record chunks a process contributes to the
// four files.
//
// Breadth-first numbers the new states of a level in the order in which a single process
// discovers them. That order is fixed by a key: the number of the first state that reaches the
// new state and the position of the transition in that state's chain. Every process expands a
// contiguous range of the level's states in number order, so its records of the level are a
// contiguous piece of each file, and the files are the pieces in process order.
#ifndef QUN_MPI_LEVEL_ORDER_HPP
#define QUN_MPI_LEVEL_ORDER_HPP

#include <algorithm>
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

// True when the tree holds only the node classes that travel (plain Leaf and Nonleaf).
bool plainTree(const Node* tree);
// A hash of a state text that its parts' hashes give without the text: a polynomial in the
// characters, so that the text of parts run together hashes as the parts combined in order,
// however the text is cut into parts. Every process of a run gets the same one for a state,
// whatever its ids, and states identified by their texts (two parts' texts that run together
// alike) hash alike.
struct TextHash {
  uint64_t value;
  uint64_t power;  // TEXT_BASE to the text's length
  // The hash of this text followed by `next`.
  TextHash then(TextHash next) const {
    return TextHash{value * next.power + next.value, power * next.power};
  }
};
const uint64_t TEXT_BASE = 0x100000001B3ull;
TextHash textHash(const char* text, size_t length);

// Which process owns a state, from its text's hash.
int ownerOf(TextHash text, int processes);

// A 64-bit digest of a list of words (each word counts with its length, so that no two lists
// run together alike): what the processes of a run compare to find out that they agree.
uint64_t digestWords(const std::vector<std::string>& words);

// M items split over P processes in order: process r gets [itemStart(r), itemStart(r + 1)).
// Every process but 0 gets an even share; process 0, which also writes the files, `first`
// 1024ths of one (1024: all even).
const uint32_t EVEN = 1024;
inline uint64_t itemStart(int rank, uint64_t items, int processes, uint32_t first = EVEN) {
  const uint64_t whole = first + EVEN * static_cast<uint64_t>(processes - 1);
  const uint64_t before = rank == 0 ? 0 : first + EVEN * static_cast<uint64_t>(rank - 1);
  return whole == 0 ? 0 : (items * before + whole - 1) / whole;
}
inline int itemRank(uint64_t item, uint64_t items, int processes, uint32_t first = EVEN) {
  if (items == 0) return 0;
  const uint64_t whole = first + EVEN * static_cast<uint64_t>(processes - 1);
  const uint64_t at = item * whole / items;  // in 1024ths of an even share
  if (at < first) return 0;
  const uint64_t rank = 1 + (at - first) / EVEN;
  return static_cast<int>(std::min<uint64_t>(rank, static_cast<uint64_t>(processes - 1)));
}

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
  // Its state text in the range's texts, as the file shows it (line breaks as spaces).
  size_t textAt = 0;
  size_t textSize = 0;
  bool deadlock = false;
  const char* why = nullptr;  // what the deadlock record adds after " :: ", if anything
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
// `texts` holds the states' texts; they, the labels and the leaves are copied as they are:
// their line breaks are spaces already.
LevelCounts writeLevel(const std::vector<ExpandedState>& states, const std::string& texts,
                       const std::vector<Transition>& transitions,
                       const std::vector<std::string>& labels,
                       const std::vector<std::string>& leaves, Key cut, bool write,
                       LevelChunks& out);

// The state records of states queued but never expanded (a run stopped by a signal).
void writeQueued(uint32_t number, const std::string& text, LevelChunks& out);

// Unsigned decimal as "%u" writes it.
void appendDecimal(std::string& out, uint32_t u);

// Appends `text` with each line break as a space, as the single-process files show it.
void appendWithoutBreaks(std::string& out, const char* text);

}  // namespace mpi
}  // namespace qun

#endif

// The MPI-free pieces of the distributed breadth-first explorer (see level-order.hpp).
#include "level-order.hpp"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "internal/decimal.hpp"
#include "internal/state-store.hpp"
#include "states.hpp"

namespace qun {
namespace mpi {

void putCount(std::string& out, size_t n) { explore::putCount(out, n); }

size_t getCount(const char*& p) { return explore::getCount(p); }

// Matches the exact dynamic type, so one node of a class derived from Leaf or Nonleaf, at any
// depth, makes the whole tree fail. A null child passes.
bool plainTree(const Node* n) {
  if (n == nullptr) return true;
  if (n->isLeaf()) return typeid(*n) == typeid(Leaf);
  if (typeid(*n) != typeid(Nonleaf)) return false;
  const Nonleaf* nl = static_cast<const Nonleaf*>(n);
  for (int i = 0; i < nl->numChild; ++i)
    if (!plainTree(nl->children[i])) return false;
  return true;
}

// Mixing in each length keeps word boundaries significant: {"ab", "c"} and {"a", "bc"} feed
// different bytes. Word order matters too.
uint64_t digestWords(const std::vector<std::string>& words) {
  // FNV-1a over each word's length and bytes.
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 0x100000001B3ull; };
  for (const std::string& w : words) {
    uint64_t n = w.size();
    // Taking the low byte first by shifting makes the digest independent of the machine's byte
    // order.
    for (int i = 0; i < 8; ++i, n >>= 8) mix(static_cast<unsigned char>(n & 0xFF));
    for (char c : w) mix(static_cast<unsigned char>(c));
  }
  return h;
}

// The power ends as TEXT_BASE to the length, so hashes can be joined without rereading text:
// value(ab) = value(a) * power(b) + value(b).
TextHash textHash(const char* text, size_t length) {
  TextHash h{0, 1};
  for (size_t i = 0; i < length; ++i) {
    // The added 1 makes a zero byte count, so leading zero bytes still change the value.
    h.value = h.value * TEXT_BASE + static_cast<unsigned char>(text[i]) + 1;
    h.power *= TEXT_BASE;
  }
  return h;
}

// The result lies in 0 to processes - 1 and depends on nothing but the arguments, so every process
// names the same owner for a text. With a mixed high half of 0x80000000 and 4 processes it is 2.
int ownerOf(TextHash text, int processes) {
  // Mixed first: the low bits of the polynomial alone spread poorly.
  uint64_t h = text.value ^ (text.power >> 17);
  h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 29)) * 0x94D049BB133111EBull;
  h ^= h >> 32;
  // The high half scaled to the processes: no division.
  return static_cast<int>(((h >> 32) * static_cast<uint64_t>(processes)) >> 32);
}

// Reorders the claims in place by key, then numbers them up to the exclusive bound numbers. From
// number 5, item 3 and bound 7, three claims with the second pruned get numbers 5, 6, UNNUMBERED
// and items 3, NO_KEY, NO_KEY; the result is 2.
size_t numberClaims(std::vector<Claim>& claims, uint64_t firstNumber, uint64_t firstItem,
                    uint64_t numbers) {
  std::sort(claims.begin(), claims.end(),
            [](const Claim& a, const Claim& b) { return a.key < b.key; });
  uint64_t number = firstNumber;
  uint64_t item = firstItem;
  size_t numbered = 0;
  for (Claim& c : claims) {
    // Once the bound is reached number stops advancing, so all later claims land here too.
    if (number >= numbers) {
      c.number = UNNUMBERED;
      c.item = NO_KEY;
      continue;
    }
    c.number = static_cast<uint32_t>(number++);
    c.item = c.pruned ? NO_KEY : item++;
    ++numbered;
  }
  return numbered;
}

namespace {

// Records are written through a pointer into room made ahead in the chunk, which is cut to
// what was written at the end: a call per piece appended cost more than the copies.
class Filler {
 public:
  explicit Filler(std::string& out) : mOut(out), mUsed(out.size()) {}
  // Until this runs the string may carry unwritten bytes past mUsed, so its size means nothing
  // while a Filler is alive.
  ~Filler() { mOut.resize(mUsed); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;
  // Where the next n bytes go.
  char* room(size_t n) {
    // Growing may move the buffer, so a pointer from an earlier call is dead afterwards: finish
    // with wrote() before asking for room again.
    if (mUsed + n > mOut.size()) mOut.resize(std::max(2 * mOut.size(), mUsed + n + 4096));
    return &mOut[mUsed];
  }
  void wrote(const char* end) { mUsed = static_cast<size_t>(end - mOut.data()); }

 private:
  std::string& mOut;
  size_t mUsed;
};

const size_t DIGITS = 10;  // of the largest number

inline char* decimal(char* at, uint32_t u) { return at + explore::decimal(at, u); }

inline char* copy(char* at, const char* text, size_t n) {
  std::memcpy(at, text, n);
  return at + n;
}

inline char* copy(char* at, const std::string& text) { return copy(at, text.data(), text.size()); }

}  // namespace

void appendDecimal(std::string& out, uint32_t u) { explore::appendDecimal(out, u); }

// Each line feed or carriage return becomes one space, so "a\r\nb" gains two spaces, and the
// record stays on one line.
void appendWithoutBreaks(std::string& out, const char* text) {
  for (const char* t = text;; ++t) {
    const char c = *t;
    // One test a letter in the common case: the three that end a run are all below 14.
    if (static_cast<unsigned char>(c) > '\r' || (c != '\0' && c != '\n' && c != '\r')) continue;
    out.append(text, static_cast<size_t>(t - text));
    if (c == '\0') return;
    out.push_back(' ');
    text = t + 1;
  }
}

// Counts are made even when write is false. States must come in ascending number, and each state's
// transitions in ascending key, because both loops stop at the first one beyond the cut.
LevelCounts writeLevel(const std::vector<ExpandedState>& states, const std::string& texts,
                       const std::vector<Transition>& transitions,
                       const std::vector<std::string>& labels,
                       const std::vector<std::string>& leaves, Key cut, bool write,
                       LevelChunks& out) {
  LevelCounts counts;
  Filler aut(out.aut), state(out.state), pruned(out.pruned), deadlock(out.deadlock);
  for (const ExpandedState& s : states) {
    // The state holding the cut is still counted and written; only its transitions from the cut
    // onwards are dropped.
    if (cut != NO_KEY && s.number > keySource(cut)) break;
    ++counts.items;
    const uint32_t number = s.number;
    if (write) {
      char* p = state.room(DIGITS + 4 + s.textSize);
      p = decimal(p, number);
      p = copy(p, " : ", 3);
      p = copy(p, texts.data() + s.textAt, s.textSize);
      *p++ = '\n';
      state.wrote(p);
    }
    if (s.deadlock) {
      ++counts.deadlocks;
      if (write) {
        const size_t why = s.why != nullptr ? std::strlen(s.why) : 0;
        char* p = deadlock.room(DIGITS + 5 + why);
        p = decimal(p, number);
        if (s.why != nullptr) p = copy(copy(p, " :: ", 4), s.why, why);
        *p++ = '\n';
        deadlock.wrote(p);
      }
      continue;
    }
    for (size_t i = s.firstTransition; i < s.firstTransition + s.transitions; ++i) {
      const Transition& t = transitions[i];
      if (t.key >= cut) break;
      ++counts.transitions;
      const std::string& label = labels[t.label];
      // A pruned target is recorded once, at its first transition, while the transition line below
      // is written for every one.
      if (t.first && t.pruned) {
        ++counts.pruned;
        if (write) {
          const std::string* leaf = t.leaf >= 0 ? &leaves[static_cast<size_t>(t.leaf)] : nullptr;
          // The 9 covers " :: ", both bracket pairs and the newline; the 4 is for NULL.
          char* p = pruned.room(label.size() + (leaf != nullptr ? leaf->size() : 4) + 9);
          p = copy(copy(p, " :: ", 4), label);
          p = leaf != nullptr ? copy(copy(copy(p, "[[", 2), *leaf), "]]", 2)
                              : copy(p, "[[NULL]]", 8);
          *p++ = '\n';
          pruned.wrote(p);
        }
      }
      if (write) {
        char* p = aut.room(2 * DIGITS + label.size() + 7);
        *p++ = '(';
        p = copy(decimal(p, number), ", ", 2);
        p = copy(copy(p, label), ", ", 2);
        p = copy(decimal(p, t.target), ")\n", 2);
        aut.wrote(p);
      }
    }
  }
  return counts;
}

// Gives the same line form as writeLevel's state records, but cleans the text here, where
// writeLevel copies its texts unchanged.
void writeQueued(uint32_t number, const std::string& text, LevelChunks& out) {
  appendDecimal(out.state, number);
  out.state.append(" : ", 3);
  appendWithoutBreaks(out.state, text.c_str());
  out.state.push_back('\n');
}

}  // namespace mpi
}  // namespace qun

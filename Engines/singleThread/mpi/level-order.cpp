// The MPI-free pieces of the distributed breadth-first explorer (see level-order.hpp).
#include "level-order.hpp"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "internal/state-store.hpp"
#include "states.hpp"

namespace qun {
namespace mpi {

void putCount(std::string& out, size_t n) { explore::putCount(out, n); }

size_t getCount(const char*& p) { return explore::getCount(p); }

namespace {

// Word at a time, with other constants than ownerOf's: within one process's states (which
// share their ownerOf residue) the table's hash must still spread.
uint32_t tableHash(const char* s, size_t size) {
  // Starting from the size keeps texts apart whose padded last words are equal: "a" and "a"
  // followed by a zero byte load the same word below.
  uint64_t h = 0x243F6A8885A308D3ull ^ size;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  // The remaining 0 to 7 bytes sit in a zeroed word; with none left the copy is empty and this
  // round still runs.
  uint64_t w = 0;
  std::memcpy(&w, s + i, size - i);
  h = (h ^ w) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  h *= 0x165667B19E3779F9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

}  // namespace

// Both strings grow together in one preorder walk. An inner node over a leaf "T," and a missing
// child adds N, count 2, L, count 2, Z to the shape and "T," to the text, and returns 1.
size_t encodeShape(const Node* n, std::string& shape, std::string& text) {
  if (n == nullptr) {
    shape.push_back('Z');
    return 1;
  }
  if (n->isLeaf()) {
    const Atomleaf* a = static_cast<const Leaf*>(n)->aleaf;
    // A leaf without an atom and an atom without a value stay distinct, so that buildTree restores
    // the same one.
    if (a == nullptr) {
      shape.push_back('E');
    } else if (a->value == nullptr) {
      shape.push_back('V');
    } else {
      const size_t len = std::strlen(a->value);
      shape.push_back('L');
      putCount(shape, len);
      text.append(a->value, len);
    }
    return 0;
  }
  const Nonleaf* nl = static_cast<const Nonleaf*>(n);
  shape.push_back('N');
  putCount(shape, static_cast<size_t>(nl->numChild));
  size_t missing = 0;
  for (int i = 0; i < nl->numChild; ++i) missing += encodeShape(nl->children[i], shape, text);
  return missing;
}

// The cursors are references, so each recursive call leaves them just past its subtree. Any letter
// not listed is read as an inner node, so the shape must come from encodeShape. The caller owns
// the new tree.
Node* buildTree(const char*& shape, const char*& text) {
  switch (*shape++) {
    case 'Z':
      return nullptr;
    case 'E':
      return new Leaf(nullptr);
    case 'V':
      return new Leaf(new Atomleaf());
    case 'L': {
      const size_t len = getCount(shape);
      // Leaf texts lie end to end without terminators; the copy supplies the one that the C string
      // needs.
      const std::string leaf(text, len);
      text += len;
      return new Leaf(new Atomleaf(leaf.c_str()));
    }
    default: {
      const int n = static_cast<int>(getCount(shape));
      Nonleaf* nl = new Nonleaf(n);
      // Index order matters: the children's shapes and texts were written in that order.
      for (int i = 0; i < n; ++i) nl->setChild(buildTree(shape, text), i);
      return nl;
    }
  }
}

namespace {

// Four-bit codes after the prefix 11; 15 escapes a whole character.
const char SINGLES[] = ",TF0123456789 ";
// A character's position in SINGLES is its code: ',' is 0, '7' is 10 and the space is 13, which
// leaves 15 free.
const unsigned ESCAPE = 15;

struct Codes {
  unsigned char code[256];  // ESCAPE when the character has no code of its own
  Codes() {
    std::memset(code, ESCAPE, sizeof code);
    for (unsigned i = 0; SINGLES[i] != 0; ++i) code[static_cast<unsigned char>(SINGLES[i])] = i;
  }
};
const Codes CODES;

// Packs bits from the top of each byte down. The low mBits bits of mAcc are pending, at most 7
// between calls; older bits above them are masked off when a byte is written. `bits` must fit in
// `count` bits.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : mOut(out) {}
  void put(uint32_t bits, unsigned count) {
    mAcc = (mAcc << count) | bits;
    mBits += count;
    while (mBits >= 8) {
      mBits -= 8;
      mOut.push_back(static_cast<char>((mAcc >> mBits) & 255));
    }
  }
  void finish() {
    // With 3 bits pending this adds five ones; on a byte boundary it adds nothing.
    if (mBits != 0) put((1u << (8 - mBits)) - 1, 8 - mBits);
  }

 private:
  std::string& mOut;
  uint64_t mAcc = 0;
  unsigned mBits = 0;
};

}  // namespace

// "F,T,7" becomes 0, 10 and 111010, nine bits, then seven ones of filling: the bytes 0x5D and
// 0x7F.
void packText(const std::string& text, std::string& out) {
  BitWriter w(out);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // An F or T at the end of the text or before anything but a comma falls through to its six-bit
    // code.
    if ((c == 'F' || c == 'T') && i + 1 < n && text[i + 1] == ',') {
      if (c == 'F') w.put(0, 1);
      else w.put(2, 2);
      ++i;
      continue;
    }
    const unsigned code = CODES.code[c];
    w.put(0x30 | code, 6);
    if (code == ESCAPE) w.put(c, 8);
  }
  w.finish();
}

// Appends to `out` without clearing it. It ends when the bits left are too few for a whole code,
// which is how the filling gets dropped.
void unpackText(const char* packed, size_t length, std::string& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(packed);
  const unsigned char* end = p + length;
  uint64_t window = 0;  // bits read and not yet used, at the top
  unsigned have = 0;
  for (;;) {
    // A byte fits while at most 56 bits are held. Afterwards either 57 or more are held, enough
    // for the longest code of 14 bits, or the input is used up.
    while (have <= 56 && p != end) {
      window |= static_cast<uint64_t>(*p++) << (56 - have);
      have += 8;
    }
    if (have == 0) return;
    if ((window >> 63) == 0) {
      out.append("F,", 2);
      window <<= 1;
      have -= 1;
      continue;
    }
    if (have < 2) return;
    if ((window >> 62) == 2) {
      out.append("T,", 2);
      window <<= 2;
      have -= 2;
      continue;
    }
    if (have < 6) return;
    const unsigned code = static_cast<unsigned>(window >> 58) & 15;
    window <<= 6;
    have -= 6;
    if (code != ESCAPE) {
      out.push_back(SINGLES[code]);
      continue;
    }
    // Six or seven filling ones read as an escape and end here, since no eight bits follow.
    if (have < 8) return;
    out.push_back(static_cast<char>(window >> 56));
    window <<= 8;
    have -= 8;
  }
}

bool plainTree(const Node* n) {
  if (n == nullptr) return true;
  // The exact type is compared, so a class derived from Leaf fails although isLeaf() holds.
  if (n->isLeaf()) return typeid(*n) == typeid(Leaf);
  if (typeid(*n) != typeid(Nonleaf)) return false;
  const Nonleaf* nl = static_cast<const Nonleaf*>(n);
  for (int i = 0; i < nl->numChild; ++i)
    if (!plainTree(nl->children[i])) return false;
  return true;
}

uint64_t digestWords(const std::vector<std::string>& words) {
  // FNV-1a over each word's length and bytes.
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 0x100000001B3ull; };
  for (const std::string& w : words) {
    // The length goes in as eight bytes, lowest first, so "ab", "c" and "a", "bc" feed different
    // bytes.
    uint64_t n = w.size();
    for (int i = 0; i < 8; ++i, n >>= 8) mix(static_cast<unsigned char>(n & 0xFF));
    for (char c : w) mix(static_cast<unsigned char>(c));
  }
  return h;
}

// Depends on nothing but the text's bytes and the process count, so processes of the same byte
// order name the same owner without asking each other. `processes` must be positive.
int ownerOf(const std::string& text, int processes) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  std::memcpy(&w, text.data() + i, text.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<int>(h % static_cast<uint64_t>(processes));
}

// The slot count stays a power of two, which lets `& mMask` stand for the remainder.
OwnedStates::OwnedStates() : mSlots(1024, 0), mMask(1023) {}

// Linear probing from the tag's low bits; an empty slot ends the search, and grow() keeps some
// empty. Entries are numbered in order of arrival and keep their number. For a known text `value`
// is ignored and the old one stays.
uint32_t OwnedStates::enter(const char* text, size_t length, uint32_t value, bool& isNew) {
  const uint32_t tag = tableHash(text, length);
  size_t i = tag & mMask;
  for (;; i = (i + 1) & mMask) {
    const uint64_t slot = mSlots[i];
    if (slot == 0) break;
    // Differing tags rule out a match without reading the stored bytes.
    if (static_cast<uint32_t>(slot >> 32) != tag) continue;
    const uint32_t entry = static_cast<uint32_t>(slot) - 1;
    if (same(entry, text, length)) {
      isNew = false;
      return entry;
    }
  }
  isNew = true;
  const uint32_t entry = static_cast<uint32_t>(mValue.size());
  std::string len;
  putCount(len, length);
  const size_t need = len.size() + length;
  const size_t CHUNK = size_t(1) << 20;
  // Full chunks are left in place rather than enlarged, so pointers from stored() survive later
  // entries. A text needing more than CHUNK bytes gets a chunk of exactly its size.
  if (mChunks.empty() || mUsed + need > mChunkSize) {
    mChunkSize = std::max(need, CHUNK);
    mChunks.emplace_back(new unsigned char[mChunkSize]);
    mUsed = 0;
  }
  unsigned char* at = mChunks.back().get() + mUsed;
  std::memcpy(at, len.data(), len.size());
  std::memcpy(at + len.size(), text, length);
  mWhere.push_back((static_cast<uint64_t>(mChunks.size() - 1) << 32) | mUsed);
  mUsed += need;
  mValue.push_back(value);
  // The added 1 keeps entry 0 with tag 0 from looking like an empty slot.
  mSlots[i] = (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(entry) + 1);
  // With 1024 slots the 769th entry triggers this. The new slot is already filled, so it moves
  // along with the others.
  if (mValue.size() * 4 > mSlots.size() * 3) grow();
  return entry;
}

// The pointer is to the text itself, past its count, and the text has no terminator.
const char* OwnedStates::stored(uint32_t entry, size_t& length) const {
  const uint64_t where = mWhere[entry];
  const char* p =
      reinterpret_cast<const char*>(mChunks[where >> 32].get() + static_cast<uint32_t>(where));
  length = getCount(p);
  return p;
}

// Needed because different texts can share a tag.
bool OwnedStates::same(uint32_t entry, const char* text, size_t length) const {
  const uint64_t where = mWhere[entry];
  const char* p =
      reinterpret_cast<const char*>(mChunks[where >> 32].get() + static_cast<uint32_t>(where));
  const size_t n = getCount(p);
  return n == length && std::memcmp(p, text, n) == 0;
}

// Slots are placed anew from their stored tags, with no text read or compared, as no entry occurs
// twice. Entry numbers do not change.
void OwnedStates::grow() {
  std::vector<uint64_t> slots(mSlots.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (uint64_t slot : mSlots) {
    if (slot == 0) continue;
    size_t i = static_cast<uint32_t>(slot >> 32) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  mSlots.swap(slots);
  mMask = mask;
}

size_t OwnedStates::bytes() const {
  return mSlots.capacity() * 8 + mWhere.capacity() * 8 + mValue.capacity() * 4 +
         mChunks.size() * mChunkSize;
}

// From number 10 and item 5, three claims whose second is pruned get numbers 10, 11, 12 and items
// 5, NO_KEY, 6. The caller's vector stays in key order.
size_t numberClaims(std::vector<Claim>& claims, uint64_t firstNumber, uint64_t firstItem,
                    uint64_t numbers) {
  std::sort(claims.begin(), claims.end(),
            [](const Claim& a, const Claim& b) { return a.key < b.key; });
  uint64_t number = firstNumber;
  uint64_t item = firstItem;
  size_t numbered = 0;
  for (Claim& c : claims) {
    // `number` no longer advances from here, so the rest of the claims end up in this branch too.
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

void appendDecimal(std::string& out, uint32_t u) {
  // Ten digits hold the largest value, 4294967295. They come out lowest first and are appended in
  // reverse; the do loop gives 0 its one digit.
  char tmp[10];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n > 0) out.push_back(tmp[--n]);
}

// Appends `text` with each line break as a space, as the single-process files show it.
void appendWithoutBreaks(std::string& out, const std::string& text) {
  // Only the part just added is changed, not what the chunk already held.
  const size_t from = out.size();
  out += text;
  for (size_t i = from; i < out.size(); ++i)
    if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
}

// `states` must be in rising number order and each state's transitions in rising key order, since
// both loops stop at the first one past the cut. Targets must be filled in before writing.
LevelCounts writeLevel(const std::vector<ExpandedState>& states,
                       const std::vector<Transition>& transitions,
                       const std::vector<std::string>& labels,
                       const std::vector<std::string>& leaves, Key cut, bool write,
                       LevelChunks& out) {
  LevelCounts counts;
  for (const ExpandedState& s : states) {
    // The cut's source itself is kept: with a cut at state 7, position 2, state 7 is recorded with
    // its transitions 0 and 1.
    if (cut != NO_KEY && s.number > keySource(cut)) break;
    ++counts.items;
    const uint32_t number = s.number;
    if (write) {
      appendDecimal(out.state, number);
      out.state.append(" : ", 3);
      appendWithoutBreaks(out.state, s.text);
      out.state.push_back('\n');
    }
    if (s.deadlock) {
      ++counts.deadlocks;
      if (write) {
        appendDecimal(out.deadlock, number);
        out.deadlock.push_back('\n');
      }
      // A deadlocked state has no transition records.
      continue;
    }
    for (size_t i = s.firstTransition; i < s.firstTransition + s.transitions; ++i) {
      const Transition& t = transitions[i];
      // NO_KEY is the largest key, so without a cut this stops nothing.
      if (t.key >= cut) break;
      ++counts.transitions;
      const std::string& label = labels[t.label];
      // A pruned target is recorded once, by its discovering transition, while each transition
      // before the cut gets its own line in `aut`.
      if (t.first && t.pruned) {
        ++counts.pruned;
        if (write) {
          out.pruned.append(" :: ", 4);
          appendWithoutBreaks(out.pruned, label);
          if (t.leaf >= 0) {
            out.pruned.append("[[", 2);
            appendWithoutBreaks(out.pruned, leaves[static_cast<size_t>(t.leaf)]);
            out.pruned.append("]]", 2);
          } else {
            out.pruned.append("[[NULL]]", 8);
          }
          out.pruned.push_back('\n');
        }
      }
      if (write) {
        out.aut.push_back('(');
        appendDecimal(out.aut, number);
        out.aut.append(", ", 2);
        appendWithoutBreaks(out.aut, label);
        out.aut.append(", ", 2);
        appendDecimal(out.aut, t.target);
        out.aut.append(")\n", 2);
      }
    }
  }
  return counts;
}

// Must keep the line format of writeLevel's state records, as both go to the same chunk.
void writeQueued(uint32_t number, const std::string& text, LevelChunks& out) {
  appendDecimal(out.state, number);
  out.state.append(" : ", 3);
  appendWithoutBreaks(out.state, text);
  out.state.push_back('\n');
}

}  // namespace mpi
}  // namespace qun

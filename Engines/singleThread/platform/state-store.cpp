// The seen-state store of exploration: state texts packed once each, and snapshots held
// packed while the search waits to come back to them.
#include <sys/mman.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "internal/state-store.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore {

namespace {

// Lengths and counts are written in groups of seven bits, lowest first; a set top bit says
// that another group follows.
const size_t MAX_COUNT_BYTES = 10;

// Hands the bytes of `n` to `put`, first to last.
template <class Put>
void writeCount(size_t n, Put&& put) {
  for (;; n >>= 7) {
    put(static_cast<unsigned char>((n & 127) | (n >= 128 ? 128 : 0)));
    if (n < 128) return;
  }
}

// Writes `n` into `out`, which holds MAX_COUNT_BYTES, and returns its length.
size_t encodeCount(size_t n, unsigned char* out) {
  size_t l = 0;
  writeCount(n, [&](unsigned char b) { out[l++] = b; });
  return l;
}

// The seen-state table keeps each state text once, packed with a prefix code made for the
// texts of the state-text writers: "F," is the bit 0, "T," the bits 10, and 11 is followed by
// four bits for ",", "T", "F" and the ten digits, or by 1111 and the eight bits of any other
// character. The pairs are taken greedily over the whole text (a pair may span two atoms'
// texts), so equal texts pack alike and, since the code can be read back, different texts
// never do. The last byte is filled with ones, which never make a whole code.
class Packer {
 public:
  void clear() {
    mOut.clear();
    mAcc = 0;
    mBits = 0;
    mState = 0;
  }

  void feed(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    uint64_t acc = mAcc;
    unsigned bits = mBits;
    unsigned state = mState;
    for (; *p != 0; ++p) {
      const uint32_t step = kSteps.step[state][*p];
      const unsigned n = step & 31;
      acc = (acc << n) | (step >> 8);
      bits += n;
      // The letter held next depends on this character alone: reading it from the character
      // rather than from `step` keeps the loads of successive characters independent.
      state = kSteps.held[*p];
      if (bits >= 40) {
        if (mOut.size() + 8 > mOut.capacity()) mOut.reserve(2 * mOut.capacity() + 64);
        while (bits >= 8) {
          bits -= 8;
          mOut.push_back(static_cast<char>((acc >> bits) & 255));
        }
        acc &= (uint64_t(1) << bits) - 1;
      }
    }
    mAcc = acc;
    mBits = bits;
    mState = state;
  }

  // The letter held (0 none, 1 'T', 2 'F'): which of a text's codes follows.
  unsigned state() const { return mState; }

  void append(const TextCode& code) {
    const unsigned s = mState;
    mAcc = (mAcc << code.count[s]) | code.bits[s];
    mBits += code.count[s];
    mState = code.held[s];
    if (mBits >= 40) {
      if (mOut.size() + 8 > mOut.capacity()) mOut.reserve(2 * mOut.capacity() + 64);
      while (mBits >= 8) {
        mBits -= 8;
        mOut.push_back(static_cast<char>((mAcc >> mBits) & 255));
      }
      mAcc &= (uint64_t(1) << mBits) - 1;
    }
  }

  // Appends the codes of parts from the first while each has a code for the letter held,
  // skipping parts without a text; returns how many parts it took. Works on locals and a
  // small buffer: this is the hot loop of identifying a successor.
  size_t appendCodes(const AtomText* parts, const TextCode* codes, size_t n) {
    uint64_t acc = mAcc;
    unsigned bits = mBits;
    unsigned state = mState;
    unsigned char buf[64];
    size_t used = 0;
    size_t i = 0;
    for (; i < n; ++i) {
      if (parts[i].missing) break;
      if (parts[i].text == nullptr) continue;
      const TextCode& c = codes[i];
      if (!c.valid[state]) break;
      acc = (acc << c.count[state]) | c.bits[state];
      bits += c.count[state];
      state = c.held[state];
      if (bits >= 40) {
        if (used + 8 > sizeof buf) {
          mOut.append(reinterpret_cast<const char*>(buf), used);
          used = 0;
        }
        while (bits >= 8) {
          bits -= 8;
          buf[used++] = static_cast<unsigned char>((acc >> bits) & 255);
        }
        acc &= (uint64_t(1) << bits) - 1;
      }
    }
    if (used != 0) mOut.append(reinterpret_cast<const char*>(buf), used);
    mAcc = acc;
    mBits = bits;
    mState = state;
    return i;
  }

  static TextCode code(const char* s) {
    TextCode c;
    for (unsigned start = 0; start < 3; ++start) codeFrom(s, start, c);
    return c;
  }

  // The packed text, complete.
  const std::string& finish() {
    if (mState != 0) put(mState == 1 ? kSingle[T] : kSingle[F], 6);
    mState = 0;
    if (mBits % 8 != 0) {
      const unsigned pad = 8 - mBits % 8;
      put((1u << pad) - 1, pad);
    }
    while (mBits >= 8) {
      mBits -= 8;
      mOut.push_back(static_cast<char>((mAcc >> mBits) & 255));
    }
    mAcc = 0;
    return mOut;
  }

 private:
  enum : unsigned { COMMA = 0, T = 1, F = 2, DIGIT = 3, ESCAPE = 15 };
  // "11" and a four-bit code.
  static constexpr uint32_t kSingle[3] = {0x30 | COMMA, 0x30 | T, 0x30 | F};

  // For a held letter (0 none, 1 'T', 2 'F') and a character: the bits to emit (bits 8 up),
  // how many (bits 0-4) and the letter held next (bits 5-6).
  struct Steps {
    uint32_t step[3][256];
    unsigned char held[256];
    Steps() {
      for (unsigned c = 0; c < 256; ++c) held[c] = c == 'T' ? 1 : c == 'F' ? 2 : 0;
      for (unsigned held = 0; held < 3; ++held) {
        for (unsigned c = 0; c < 256; ++c) {
          uint32_t code = 0;
          unsigned n = 0;
          unsigned next = 0;
          auto emit = [&](uint32_t bits, unsigned count) {
            code = (code << count) | bits;
            n += count;
          };
          if (held != 0 && c == ',') {
            if (held == 1) emit(2, 2);  // "T," = 10
            else emit(0, 1);            // "F," = 0
          } else {
            if (held != 0) emit(kSingle[held], 6);
            if (c == 'T') {
              next = 1;
            } else if (c == 'F') {
              next = 2;
            } else if (c == ',') {
              emit(kSingle[COMMA], 6);
            } else if (c >= '0' && c <= '9') {
              emit(0x30 | (DIGIT + (c - '0')), 6);
            } else {
              emit(0x30 | ESCAPE, 6);
              emit(c, 8);
            }
          }
          step[held][c] = (code << 8) | (next << 5) | n;
        }
      }
    }
  };
  static const Steps kSteps;

  // The code of `s` when `start` is held before it, as feed() would write it.
  static void codeFrom(const char* s, unsigned start, TextCode& c) {
    uint64_t acc = 0;
    unsigned bits = 0;
    unsigned state = start;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
      const uint32_t step = kSteps.step[state][*p];
      const unsigned n = step & 31;
      acc = (acc << n) | (step >> 8);
      bits += n;
      if (bits > TextCode::MAX_BITS) return;
      state = kSteps.held[*p];
    }
    c.bits[start] = static_cast<uint32_t>(acc);
    c.count[start] = static_cast<uint8_t>(bits);
    c.held[start] = static_cast<uint8_t>(state);
    c.valid[start] = true;
  }

  void put(uint32_t bits, unsigned count) {
    mAcc = (mAcc << count) | bits;
    mBits += count;
  }

  std::string mOut;
  uint64_t mAcc = 0;
  unsigned mBits = 0;  // bits held in mAcc, fewer than 40 between calls
  unsigned mState = 0;
};

constexpr uint32_t Packer::kSingle[3];
const Packer::Steps Packer::kSteps;

// Feeds the atoms' texts of a snapshot in state-text order. A missing atom state is reported
// as printing a state text reports it, once per snapshot.
void packState(const Node* n, Packer& p, bool quiet = false) {
  visitLeaves(n, [&p, quiet](const Leaf* leaf) {
    if (leaf == nullptr) {
      if (quiet) return true;
      std::fputs("at least a library is not generated with explore option\n", stderr);
      std::fflush(stderr);
    } else if (const char* text = textOf(leaf)) {
      p.feed(text);
    }
    return true;
  });
}

void packParts(const AtomText* parts, const TextCode* codes, size_t n, Packer& p,
               bool quiet = false) {
  for (size_t i = p.appendCodes(parts, codes, n); i < n;
       i += 1 + p.appendCodes(parts + i + 1, codes + i + 1, n - i - 1)) {
    if (parts[i].missing) {
      if (quiet) continue;
      std::fputs("at least a library is not generated with explore option\n", stderr);
      std::fflush(stderr);
    } else if (parts[i].text != nullptr) {
      if (codes[i].valid[p.state()])
        p.append(codes[i]);
      else
        p.feed(parts[i].text);
    }
  }
}

// Writes the state text of a snapshot already identified (so without the warnings again).
void writeText(FILE* f, const Node* n) {
  if (n->isLeaf()) {
    const Atomleaf* a = static_cast<const Leaf*>(n)->aleaf;
    if (a != nullptr && a->value != nullptr) std::fputs(a->value, f);
    return;
  }
  const Nonleaf* nl = static_cast<const Nonleaf*>(n);
  for (int i = 0; i < nl->numChild; ++i)
    if (nl->children[i] != nullptr) writeText(f, nl->children[i]);
}

// A vector's hash: the sum of its fields' hashes, which a step updates field by field.
uint64_t hashOfIds(const std::vector<uint32_t>& ids) {
  uint64_t hash = 0;
  for (size_t k = 0; k < ids.size(); ++k) hash += StateStore::fieldHash(k, ids[k]);
  return hash;
}

uint64_t hashBytes(const std::string& key) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data());
  size_t n = key.size();
  uint64_t h = 0x243F6A8885A308D3ull ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 32;
  return h;
}

// Starts loading the line at `p` into the caches. GCC removes a __builtin_prefetch whose
// address it thinks of no use (one alone in a branch, one after loads whose results go
// nowhere): on x86-64 the instruction is written out, where nothing removes it.
inline void prefetchLine(const void* p) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#elif defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// Zeroed memory for a table, to be freed with std::free. Most lookups of a large table miss
// the cache and the TLB: a table of 2 MB or more is aligned to 2 MB and offered to the system
// for huge pages, which halves the cost of a random load where the system grants them.
void* zeroedTable(size_t bytes) {
  const size_t huge = size_t(2) << 20;
  void* p = nullptr;
  if (bytes >= huge) {
    if (posix_memalign(&p, huge, bytes) != 0) p = nullptr;
#ifdef MADV_HUGEPAGE
    if (p != nullptr) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return p;
}

// The zeroed slots of an open-addressing table.
class Slots {
 public:
  Slots() = default;
  explicit Slots(size_t n)
      : mSlots(static_cast<uint64_t*>(zeroedTable(n * sizeof(uint64_t)))), mCount(n) {}
  ~Slots() { std::free(mSlots); }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  Slots(Slots&& o) noexcept : mSlots(o.mSlots), mCount(o.mCount) {
    o.mSlots = nullptr;
    o.mCount = 0;
  }
  Slots& operator=(Slots&& o) noexcept {
    swap(o);
    return *this;
  }

  void swap(Slots& o) noexcept {
    std::swap(mSlots, o.mSlots);
    std::swap(mCount, o.mCount);
  }
  size_t size() const { return mCount; }
  uint64_t& operator[](size_t i) { return mSlots[i]; }
  // The home slot of `tag`.
  const uint64_t* home(uint32_t tag) const { return mSlots + (tag & (mCount - 1)); }

  // Probes from the home slot of `tag`: true, with `entry`, at the first slot of that tag whose
  // entry `same` accepts; false, with `empty` the free slot where the probe ended.
  template <class Same>
  bool find(uint32_t tag, Same&& same, uint32_t& entry, size_t& empty) const {
    const size_t mask = mCount - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const uint64_t slot = mSlots[i];
      if (slot == 0) {
        empty = i;
        return false;
      }
      if (static_cast<uint32_t>(slot >> 32) != tag) continue;
      const uint32_t e = static_cast<uint32_t>(slot) - 1;
      if (same(e)) {
        entry = e;
        return true;
      }
    }
  }
  void fill(size_t i, uint32_t tag, uint32_t entry) {
    mSlots[i] = (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(entry) + 1);
  }

  // Twice as many slots, each slot placed again by its tag (the high 32 bits).
  void grow() {
    grow([](uint64_t slot) { return static_cast<uint32_t>(slot >> 32); });
  }
  // The same for slots whose home `homeOf` gives.
  template <class HomeOf>
  void grow(HomeOf&& homeOf) {
    Slots bigger(mCount * 2);
    const size_t mask = bigger.size() - 1;
    // Each slot lands at a random place of the bigger table: the places of a batch are
    // loaded ahead, so that their misses overlap.
    const size_t BATCH = 16;
    uint64_t batch[BATCH];
    size_t held = 0;
    uint32_t homes[BATCH];
    const auto place = [&bigger, mask](uint64_t slot, uint32_t home) {
      size_t i = home & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = slot;
    };
    for (const uint64_t* p = begin(); p != end(); ++p) {
      if (*p == 0) continue;
      const uint32_t home = homeOf(*p);
      prefetchLine(&bigger[home & mask]);
      homes[held] = home;
      batch[held++] = *p;
      if (held == BATCH) {
        for (size_t b = 0; b < BATCH; ++b) place(batch[b], homes[b]);
        held = 0;
      }
    }
    for (size_t b = 0; b < held; ++b) place(batch[b], homes[b]);
    swap(bigger);
  }
  const uint64_t* begin() const { return mSlots; }
  const uint64_t* end() const { return mSlots + mCount; }

 private:
  uint64_t* mSlots = nullptr;
  size_t mCount = 0;
};

// One cell for every vector a layout of few bits can pack, holding its entry + 1, or 0 while
// it is not held: a vector is found at its own place, with no hash and no probe. A bit per
// cell says whether it is held: a bit array small enough for the near caches decides what is
// new, and the load of a cell, whose entry only the files need, waits for no branch.
class Cells {
 public:
  Cells() = default;
  explicit Cells(unsigned bits)
      : mCells(static_cast<uint32_t*>(zeroedTable(sizeof(uint32_t) << bits))),
        mHeld(static_cast<uint64_t*>(zeroedTable(sizeof(uint64_t) * ((size_t(1) << bits) / 64 + 1)))) {}
  ~Cells() {
    std::free(mCells);
    std::free(mHeld);
  }
  Cells(const Cells&) = delete;
  Cells& operator=(const Cells&) = delete;
  Cells& operator=(Cells&& o) noexcept {
    std::swap(mCells, o.mCells);
    std::swap(mHeld, o.mHeld);
    return *this;
  }
  bool empty() const { return mCells == nullptr; }
  bool held(uint64_t key) const { return (mHeld[key / 64] >> (key % 64)) & 1; }
  uint32_t entry(uint64_t key) const { return mCells[key] - 1; }
  void put(uint64_t key, uint32_t entry) {
    mCells[key] = entry + 1;
    mHeld[key / 64] |= uint64_t(1) << (key % 64);
  }
  const void* heldAt(uint64_t key) const { return mHeld + key / 64; }
  const void* cellAt(uint64_t key) const { return mCells + key; }

 private:
  uint32_t* mCells = nullptr;
  uint64_t* mHeld = nullptr;
};

// Open addressing over packed texts stored once each in large chunks. Entries are numbered
// in order of entry; a state's number is normally its entry's, otherwise it is kept aside.
class SeenStates {
 public:
  SeenStates() : mSlots(1024) {}

  size_t size() const { return mWhere.size(); }

  // The text of an entry, unpacked.
  void textOf(uint32_t id, std::string& out) const {
    size_t n = 0;
    const unsigned char* p = packedText(id, n);
    // At most two characters per bit ("F," is one): written through a pointer, then cut.
    out.resize(16 * n);
    char* o = &out[0];
    char* const first = o;
    // Codes are read from the top of a window of bits refilled a byte at a time.
    const unsigned char* end = p + n;
    uint64_t window = 0;
    unsigned have = 0;
    static const char kSingles[] = ",TF0123456789";
    for (;;) {
      while (have <= 56 && p != end) {
        window |= static_cast<uint64_t>(*p++) << (56 - have);
        have += 8;
      }
      if (have == 0) break;
      if ((window >> 63) == 0) {
        *o++ = 'F';
        *o++ = ',';
        window <<= 1;
        --have;
        continue;
      }
      if (have < 2) break;
      if ((window >> 62) == 2) {
        *o++ = 'T';
        *o++ = ',';
        window <<= 2;
        have -= 2;
        continue;
      }
      if (have < 6) break;
      const unsigned code = static_cast<unsigned>(window >> 58) & 15;
      window <<= 6;
      have -= 6;
      if (code == 15) {
        if (have < 8) break;
        *o++ = static_cast<char>(window >> 56);
        window <<= 8;
        have -= 8;
      } else {
        *o++ = kSingles[code];
      }
    }
    out.resize(static_cast<size_t>(o - first));
  }

  // True when entries are numbered as they are entered (the entry of a state is its number).
  bool numbered() const { return mOther.empty(); }

  // The number of the state packed as `key`, entering it with `candidate` when it is new.
  uint32_t enter(const std::string& key, uint32_t candidate, bool& isNew) {
    // Grown first, so that running out of memory leaves no entry that is only half made.
    if ((mWhere.size() + 1) * 4 > mSlots.size() * 3) grow();
    const uint32_t tag = static_cast<uint32_t>(hashBytes(key));
    uint32_t found = 0;
    size_t i = 0;
    if (mSlots.find(tag, [&](uint32_t e) { return sameKey(e, key); }, found, i)) {
      isNew = false;
      return numberOf(found);
    }
    isNew = true;
    const uint32_t id = static_cast<uint32_t>(mWhere.size());
    mWhere.push_back(store(key));
    if (candidate != id) mOther[id] = candidate;
    mSlots.fill(i, tag, id);
    return candidate;
  }

 private:
  static const size_t CHUNK = size_t(1) << 20;

  uint32_t numberOf(uint32_t id) const {
    if (mOther.empty()) return id;
    auto it = mOther.find(id);
    return it == mOther.end() ? id : it->second;
  }

  // Chunk index in the high bits, position in the low 32.
  uint64_t store(const std::string& key) {
    unsigned char len[MAX_COUNT_BYTES];
    const size_t l = encodeCount(key.size(), len);
    const size_t need = l + key.size();
    if (mChunks.empty() || mUsed + need > mChunkSize) {
      mChunkSize = need > CHUNK ? need : CHUNK;
      mChunks.emplace_back(new unsigned char[mChunkSize]);
      mUsed = 0;
    }
    unsigned char* at = mChunks.back().get() + mUsed;
    std::memcpy(at, len, l);
    std::memcpy(at + l, key.data(), key.size());
    const uint64_t where = (static_cast<uint64_t>(mChunks.size() - 1) << 32) | mUsed;
    mUsed += need;
    return where;
  }

  // An entry's packed text and, in `n`, its length.
  const unsigned char* packedText(uint32_t id, size_t& n) const {
    const uint64_t where = mWhere[id];
    const unsigned char* p = mChunks[where >> 32].get() + static_cast<uint32_t>(where);
    n = getCount(p);
    return p;
  }

  bool sameKey(uint32_t id, const std::string& key) const {
    size_t n = 0;
    const unsigned char* p = packedText(id, n);
    return n == key.size() && std::memcmp(p, key.data(), n) == 0;
  }

  void grow() { mSlots.grow(); }

  Slots mSlots;  // hash tag << 32 | entry + 1; 0 is empty
  std::vector<uint64_t> mWhere;  // where each entry's packed text starts
  std::vector<std::unique_ptr<unsigned char[]>> mChunks;
  size_t mChunkSize = 0;
  size_t mUsed = 0;
  std::unordered_map<uint32_t, uint32_t> mOther;
};

// Both observer words hold an 'R': most texts are ruled out by one scan.
bool holdsR(const char* t) {
  for (; *t != '\0'; ++t)
    if (*t == 'R') return true;
  return false;
}

// One atom's interned texts, with what tells whether vectors still identify as texts do: the
// characters by which one of its texts extends another, the first characters of its texts,
// and whether one of them is empty.
struct AtomTexts {
  std::deque<std::string> texts;  // by id; a deque, so that texts never move
  std::vector<StateStore::Interned> info;
  std::unordered_map<std::string_view, uint32_t> ids;
  std::set<std::string_view> sorted;
  std::bitset<256> extensions, firsts;
  bool hasEmpty = false;
  unsigned width = 1;  // bits of a packed id

  // Interns `text` as the next id, noting the characters it brings.
  uint32_t add(const char* text, size_t atom) {
    const uint32_t id = static_cast<uint32_t>(texts.size());
    texts.emplace_back(text);
    const std::string& t = texts.back();
    const std::string_view v(t);
    info.push_back(StateStore::Interned{
        t.c_str(), codeOf(t.c_str()), holdsR(t.c_str()),
        t.find_first_of("\n\r") != std::string::npos, static_cast<uint32_t>(t.size()),
        StateStore::fieldHash(atom, id), {}});
    std::memcpy(info.back().head, t.data(), std::min(t.size(), sizeof info.back().head));
    for (size_t l = 0; l < v.size(); ++l)
      if (sorted.count(v.substr(0, l)) != 0) extensions.set(static_cast<unsigned char>(v[l]));
    // The texts that extend this one, one per next character.
    for (auto it = sorted.lower_bound(v); it != sorted.end() && it->substr(0, v.size()) == v;) {
      const unsigned char c = static_cast<unsigned char>((*it)[v.size()]);
      extensions.set(c);
      if (c == 255) break;
      std::string next(v);
      next.push_back(static_cast<char>(c + 1));
      it = sorted.lower_bound(next);
    }
    sorted.insert(v);
    ids.emplace(v, id);
    if (v.empty())
      hasEmpty = true;
    else
      firsts.set(static_cast<unsigned char>(v[0]));
    return id;
  }
};

// The seen states as packed vectors of ids, in chunks by entry, found through open addressing
// on the sum of the fields' hashes. A field lies within one 64-bit word; an entry keeps only
// the bytes that hold bits. When an atom's ids outgrow their width, every vector is packed
// again (the hashes do not depend on the packing).
class VectorStates {
 public:
  VectorStates() : mSlots(1024) {}

  size_t size() const { return mCount; }
  bool numbered() const { return mOther.empty(); }
  uint32_t numberOf(uint32_t id) const {
    if (mOther.empty()) return id;
    auto it = mOther.find(id);
    return it == mOther.end() ? id : it->second;
  }

  // Lays out fields of the given widths.
  void layout(const std::vector<unsigned>& widths) {
    ++mVersion;
    std::vector<Field> fields(widths.size());
    unsigned word = 0, bit = 0;
    for (size_t k = 0; k < widths.size(); ++k) {
      if (bit + widths[k] > 64) {
        ++word;
        bit = 0;
      }
      fields[k] = StateStore::FieldPlace{
          word, bit, widths[k] >= 64 ? ~uint64_t(0) : (uint64_t(1) << widths[k]) - 1};
      bit += widths[k];
    }
    const unsigned words = word + 1;
    // The bytes that hold bits, low bytes of each word first: the rest are always zero.
    const unsigned bytes = word * 8 + (bit == 0 ? 1 : (bit + 7) / 8);
    // Slots stay where they are, hashes not depending on the packing: only whole vectors in
    // them change, or give way to their tags.
    if (mCount != 0 && mCells.empty() && mShift != 0) {
      const unsigned shift = wholeShift(word == 0 ? bit : 64);
      if (shift != 0)
        moveSlots(fields, shift);
      else
        tagSlots();
    }
    if (mCount != 0) repack(fields, words, bytes);
    mFields.swap(fields);
    mWords = words;
    mBytes = bytes;
    mBits = word == 0 ? bit : 64;
    mKey.assign(mWords, 0);
    mKeyBytes.assign(mBytes, 0);
    mLoad.assign(mWords, 0);
    // The vectors moved: cells are placed again, or give way to slots when they would take
    // more room.
    if (!mCells.empty() || mCount == 0) placeAll();
  }

  // Starts loading the slot where a vector hashed to `hash` is first looked for, or its cell
  // when `words` holds it packed and cells are in use.
  void prefetch(uint64_t hash, const uint64_t* words = nullptr) const {
    if (mCells.empty()) {
      prefetchLine(mSlots.home(tagOf(hash)));
    } else if (words != nullptr) {
      prefetchLine(mCells.heldAt(words[0]));
      prefetchLine(mCells.cellAt(words[0]));
    }
  }

  // Waits for the slot: false when it shows the vector new. Cells are found by key, not by
  // hash, and slots holding whole vectors need no entry: only an empty home slot says
  // something then.
  bool mayHold(uint64_t hash) const {
    if (!mCells.empty()) return true;
    return mShift != 0 ? *mSlots.home(tagOf(hash)) != 0 : findEntry(hash);
  }
  bool findEntry(uint64_t hash) const {
    const uint32_t tag = tagOf(hash);
    const size_t mask = mSlots.size() - 1;
    for (size_t i = tag & mask, n = 0; n < 4; i = (i + 1) & mask, ++n) {
      const uint64_t slot = mSlots.home(0)[i];
      if (slot == 0) return false;
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        prefetchLine(at(static_cast<uint32_t>(slot) - 1));
        return true;
      }
    }
    return true;
  }

  uint32_t enter(const uint32_t* ids, uint64_t hash, uint32_t candidate, bool& isNew) {
    pack(ids, mFields, mKey.data(), mWords);
    return enterPacked(mKey.data(), hash, candidate, isNew);
  }

  // The same for a vector packed already in the present layout.
  uint32_t enterPacked(const uint64_t* words, uint64_t hash, uint32_t candidate, bool& isNew) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The words' bytes are in entry order already.
    const unsigned char* key = reinterpret_cast<const unsigned char*>(words);
#else
    toBytes(words, mKeyBytes.data(), mBytes);
    const unsigned char* key = mKeyBytes.data();
#endif
    if ((mCount + 1) * 4 > mSlotCount * 3) grow();
    if (!mCells.empty()) {
      if (mCells.held(words[0])) {
        isNew = false;
        return mNumbers ? numberOf(mCells.entry(words[0])) : StateStore::NOT_LOOKED_UP;
      }
      mCells.put(words[0], add(key, candidate));
      isNew = true;
      return candidate;
    }
    const uint32_t tag = tagOf(hash);
    size_t i = 0;
    if (mShift != 0) {
      // The slot holds the vector: a hit reads no entry.
      if (mCount + 2 > uint64_t(1) << mShift) {
        tagSlots();
        return enterPacked(words, hash, candidate, isNew);
      }
      const uint64_t whole = words[0];
      const size_t mask = mSlots.size() - 1;
      for (i = tag & mask;; i = (i + 1) & mask) {
        const uint64_t slot = mSlots[i];
        if (slot == 0) break;
        if (slot >> mShift == whole) {
          isNew = false;
          return numberOf(static_cast<uint32_t>(slot & ((uint64_t(1) << mShift) - 1)) - 1);
        }
      }
      const uint32_t id = add(key, candidate);
      mSlots[i] = whole << mShift | (uint64_t(id) + 1);
      isNew = true;
      return candidate;
    }
    uint32_t found = 0;
    const auto same = [this, key](uint32_t e) { return sameBytes(at(e), key, mBytes); };
    if (mSlots.find(tag, same, found, i)) {
      isNew = false;
      return numberOf(found);
    }
    const uint32_t id = add(key, candidate);
    mSlots.fill(i, tag, id);
    isNew = true;
    return candidate;
  }

  void wantNumbers(bool want) { mNumbers = want; }
  const std::vector<StateStore::FieldPlace>& places() const { return mFields; }
  unsigned version() const { return mVersion; }
  unsigned words() const { return mWords; }

  const uint64_t* wordsOf(uint32_t id) const {
    fromBytes(at(id), mLoad.data(), mWords, mBytes);
    return mLoad.data();
  }

  // The ids of entry `id`.
  void idsOf(uint32_t id, std::vector<uint32_t>& out) const {
    fromBytes(at(id), mLoad.data(), mWords, mBytes);
    const uint64_t* w = mLoad.data();
    out.resize(mFields.size());
    for (size_t k = 0; k < mFields.size(); ++k)
      out[k] = static_cast<uint32_t>((w[mFields[k].word] >> mFields[k].bit) & mFields[k].mask);
  }

 private:
  static const size_t CHUNK = size_t(1) << 14;  // entries per chunk
  // Bytes past a chunk's last entry, so that a word may be read or written at any entry.
  static const size_t SLACK = 8;
  using Field = StateStore::FieldPlace;

  static void pack(const uint32_t* ids, const std::vector<Field>& fields, uint64_t* out,
                   unsigned words) {
    // Fields lie in word order: each word is gathered in a register and stored once, which
    // spares a load after a store on every field.
    std::memset(out, 0, words * sizeof(uint64_t));
    uint64_t w = 0;
    unsigned at = 0;
    for (size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].word != at) {
        out[at] = w;
        w = 0;
        at = fields[k].word;
      }
      w |= static_cast<uint64_t>(ids[k]) << fields[k].bit;
    }
    if (!fields.empty()) out[at] = w;
  }

  // A vector is a few bytes: compared inline, a word at a time, rather than through a call.
  static bool sameBytes(const unsigned char* a, const unsigned char* b, unsigned n) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return false;
    }
    for (; n != 0; --n)
      if (*a++ != *b++) return false;
    return true;
  }

  static void toBytes(const uint64_t* words, unsigned char* out, unsigned bytes) {
    for (unsigned b = 0; b < bytes; ++b)
      out[b] = static_cast<unsigned char>(words[b / 8] >> (8 * (b % 8)));
  }

  static void fromBytes(const unsigned char* in, uint64_t* words, unsigned count,
                        unsigned bytes) {
    std::memset(words, 0, count * sizeof(uint64_t));
    for (unsigned b = 0; b < bytes; ++b)
      words[b / 8] |= static_cast<uint64_t>(in[b]) << (8 * (b % 8));
  }

  unsigned char* at(uint32_t id) const {
    return mChunks[id / CHUNK].get() + (id % CHUNK) * mBytes;
  }

  void repack(const std::vector<Field>& fields, unsigned words, unsigned bytes) {
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    std::vector<uint32_t> ids;
    std::vector<uint64_t> key(words);
    for (size_t c = 0; c * CHUNK < mCount; ++c)
      chunks.emplace_back(new unsigned char[CHUNK * bytes + SLACK]);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (mWords == 1 && words == 1) {
      // A word a vector, its fields moved a run at a time: a layout may widen late, under
      // many entries, and the bytes past a vector's are rewritten by the next.
      const Moves moves(mFields, fields);
      const uint64_t kept = mBytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * mBytes)) - 1;
      for (uint32_t id = 0; id < mCount; ++id) {
        uint64_t w;
        std::memcpy(&w, at(id), 8);
        w = moves(w & kept);
        std::memcpy(chunks[id / CHUNK].get() + (id % CHUNK) * bytes, &w, 8);
      }
      mChunks.swap(chunks);
      return;
    }
#endif
    for (uint32_t id = 0; id < mCount; ++id) {
      idsOf(id, ids);
      pack(ids.data(), fields, key.data(), words);
      toBytes(key.data(), chunks[id / CHUNK].get() + (id % CHUNK) * bytes, bytes);
    }
    mChunks.swap(chunks);
  }

  static uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash ^ (hash >> 32)); }

  // A new entry of the packed bytes `key`. Room first, so that running out of memory leaves
  // no entry that is only half made.
  uint32_t add(const unsigned char* key, uint32_t candidate) {
    const uint32_t id = static_cast<uint32_t>(mCount);
    if (id % CHUNK == 0 && id / CHUNK == mChunks.size())
      mChunks.emplace_back(new unsigned char[CHUNK * mBytes + SLACK]);
    if (candidate != id) mOther[id] = candidate;
    std::memcpy(at(id), key, mBytes);
    ++mCount;
    return id;
  }

  // Cells take 4 bytes for every vector the layout can pack, slots 8 for each of theirs:
  // cells are used while they take no more room than the slots would.
  bool cellsFit() const { return mBits <= 31 && (uint64_t(1) << mBits) <= 2 * mSlotCount; }

  // The bits of a slot's entry + 1 when the slot can hold the whole vector beside it (while
  // the entries fit in the rest), else 0: the slot then holds the hash's tag.
  unsigned wholeShift() const { return wholeShift(mBits); }
  unsigned wholeShift(unsigned bits) const {
    if (bits > 60) return 0;
    const unsigned shift = bits <= 32 ? 32 : 64 - bits;
    return mCount + 2 <= uint64_t(1) << shift ? shift : 0;
  }

  // The hash of the vector of entry `id`, as the step computes it.
  uint64_t hashOf(uint32_t id) {
    idsOf(id, mIds);
    return hashOfIds(mIds);
  }

  // The same for a vector packed in one word. A growing table hashes every slot's vector:
  // the fields' hashes are looked up in tables of the present layout (none for a wide field).
  uint64_t hashOfWord(uint64_t word) {
    if (mHashesVersion != mVersion) {
      mHashesVersion = mVersion;
      mFieldHashes.assign(mFields.size(), std::vector<uint64_t>());
      for (size_t k = 0; k < mFields.size(); ++k)
        if (mFields[k].mask < 4096)
          for (uint32_t id = 0; id <= mFields[k].mask; ++id)
            mFieldHashes[k].push_back(StateStore::fieldHash(k, id));
    }
    uint64_t hash = 0;
    for (size_t k = 0; k < mFields.size(); ++k) {
      const uint32_t id = static_cast<uint32_t>((word >> mFields[k].bit) & mFields[k].mask);
      hash += mFieldHashes[k].empty() ? StateStore::fieldHash(k, id) : mFieldHashes[k][id];
    }
    return hash;
  }
  std::vector<std::vector<uint64_t>> mFieldHashes;  // by field and id, for hashOfWord
  unsigned mHashesVersion = 0;                      // the layout they were made for

  // What the slot of entry `id` holds beside it: the vector, or the hash's tag.
  uint64_t slotOf(uint32_t id, unsigned shift) {
    if (shift != 0) return wordsOf(id)[0] << shift | (uint64_t(id) + 1);
    return uint64_t(tagOf(hashOf(id))) << 32 | (uint64_t(id) + 1);
  }

  // What takes a vector packed in one word in the fields `from` to the fields `to`: the runs
  // of fields that keep their distances, each moved by one shift (a field widened splits one
  // run in two).
  struct Moves {
    Moves(const std::vector<Field>& from, const std::vector<Field>& to) {
      for (size_t k = 0; k < from.size(); ++k) {
        const int by = static_cast<int>(to[k].bit) - static_cast<int>(from[k].bit);
        if (runs.empty() || runs.back().by != by) runs.push_back(Run{0, by});
        runs.back().mask |= from[k].mask << from[k].bit;
      }
    }
    uint64_t operator()(uint64_t word) const {
      uint64_t out = 0;
      for (const Run& r : runs)
        out |= r.by >= 0 ? (word & r.mask) << r.by : (word & r.mask) >> -r.by;
      return out;
    }
    struct Run {
      uint64_t mask;
      int by;
    };
    std::vector<Run> runs;
  };

  // The whole vectors of the slots packed in the one-word layout `fields`, shifted by `shift`.
  void moveSlots(const std::vector<Field>& fields, unsigned shift) {
    const Moves moves(mFields, fields);
    const uint64_t low = (uint64_t(1) << mShift) - 1;
    for (size_t i = 0; i < mSlots.size(); ++i) {
      const uint64_t slot = mSlots[i];
      if (slot != 0) mSlots[i] = moves(slot >> mShift) << shift | (slot & low);
    }
    mShift = shift;
  }

  // The slots' whole vectors give way to their hashes' tags.
  void tagSlots() {
    const uint64_t low = (uint64_t(1) << mShift) - 1;
    for (size_t i = 0; i < mSlots.size(); ++i) {
      const uint64_t slot = mSlots[i];
      if (slot != 0) mSlots[i] = uint64_t(tagOf(hashOfWord(slot >> mShift))) << 32 | (slot & low);
    }
    mShift = 0;
  }

  // Every entry placed again in cells or slots, whichever cellsFit() chooses.
  void placeAll() {
    if (cellsFit()) {
      Cells cells(mBits);
      for (uint32_t id = 0; id < mCount; ++id) cells.put(wordsOf(id)[0], id);
      mCells = std::move(cells);
      mSlots = Slots();
      return;
    }
    Slots slots(mSlotCount);
    const size_t mask = mSlotCount - 1;
    const unsigned shift = wholeShift();
    for (uint32_t id = 0; id < mCount; ++id) {
      size_t i = tagOf(hashOf(id)) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = slotOf(id, shift);
    }
    mSlots = std::move(slots);
    mShift = shift;
    mCells = Cells();
  }

  void grow() {
    mSlotCount *= 2;
    if (!mCells.empty()) return;
    if (cellsFit())
      placeAll();
    else if (mShift == 0)
      mSlots.grow();
    else
      mSlots.grow([this](uint64_t slot) { return tagOf(hashOfWord(slot >> mShift)); });
  }

  // Either the cells, or the slots (hash tag << 32 | entry + 1, or the vector << mShift |
  // entry + 1; 0 is empty), of mSlotCount. A slot lies where its hash says either way;
  // mSlotCount is the slots' size, or the size they would have, and grows as they would.
  Cells mCells;
  Slots mSlots;
  size_t mSlotCount = 1024;
  unsigned mShift = 0;  // see wholeShift()
  unsigned mBits = 0;  // of the packed vector, 64 once it takes more than one word
  bool mNumbers = true;  // the numbers of vectors seen before are looked up
  std::vector<uint32_t> mIds;  // scratch
  std::vector<Field> mFields;
  unsigned mVersion = 0;
  unsigned mWords = 1, mBytes = 1;
  std::vector<uint64_t> mKey;
  std::vector<unsigned char> mKeyBytes;
  mutable std::vector<uint64_t> mLoad;  // scratch of idsOf
  std::vector<std::unique_ptr<unsigned char[]>> mChunks;  // mBytes per entry
  size_t mCount = 0;
  std::unordered_map<uint32_t, uint32_t> mOther;
};

// Pending states are kept as bytes between their uses: a snapshot rebuilt from them has the
// same node classes, shape, texts and numbers as the one packed, so the model cannot tell
// them apart. A tree holding anything else (a node of a derived class, a numbered or counted
// inner node) is kept as it is.

// Writes a tree's classes and shape into `out`, with each leaf text inline, or, when `lens` is
// given, with only the text's length, into `lens`. False for trees this packing cannot
// rebuild exactly (other node classes, numbered inner nodes).
bool encodeTree(const Node* n, std::string& out, std::string* lens, bool root) {
  if (n == nullptr) {
    out.push_back('Z');
    return true;
  }
  if (!root && (n->index != 0 || n->nOutTrans != 0)) return false;
  if (n->isleaf) {
    if (typeid(*n) != typeid(Leaf)) return false;
    const Atomleaf* a = static_cast<const Leaf*>(n)->aleaf;
    if (a == nullptr) {
      out.push_back('E');
    } else if (typeid(*a) != typeid(Atomleaf)) {
      return false;
    } else if (a->value == nullptr) {
      out.push_back('V');
    } else {
      out.push_back('L');
      const size_t length = std::strlen(a->value);
      if (lens != nullptr) {
        putCount(*lens, length);
      } else {
        out.append(a->value, length + 1);
      }
    }
    return true;
  }
  if (typeid(*n) != typeid(Nonleaf)) return false;
  const Nonleaf* nl = static_cast<const Nonleaf*>(n);
  out.push_back('N');
  putCount(out, static_cast<size_t>(nl->numChild));
  for (int i = 0; i < nl->numChild; ++i)
    if (!encodeTree(nl->children[i], out, lens, false)) return false;
  return true;
}

bool packTree(const Node* n, std::string& out, bool root) {
  return encodeTree(n, out, nullptr, root);
}

Node* unpackTree(const char*& p) {
  const char tag = *p++;
  switch (tag) {
    case 'Z':
      return nullptr;
    case 'E':
      return new Leaf(nullptr);
    case 'V':
      return new Leaf(new Atomleaf());
    case 'L': {
      Leaf* leaf = new Leaf(new Atomleaf(p));
      p += std::strlen(p) + 1;
      return leaf;
    }
    default: {
      const int n = static_cast<int>(getCount(p));
      Nonleaf* nl = new Nonleaf(n);
      for (int i = 0; i < n; ++i) nl->setChild(unpackTree(p), i);
      return nl;
    }
  }
}

// The shape of a tree without its texts; their lengths go to `lens`.
bool shapeOf(const Node* n, std::string& shape, std::string& lens, bool root) {
  return encodeTree(n, shape, &lens, root);
}

// Rebuilds a tree of the given shape whose leaves take their texts, in order, from `text`.
Node* buildTree(const char*& shape, const char*& lens, std::string& text, size_t& at) {
  const char tag = *shape++;
  switch (tag) {
    case 'Z':
      return nullptr;
    case 'E':
      return new Leaf(nullptr);
    case 'V':
      return new Leaf(new Atomleaf());
    case 'L': {
      const size_t len = getCount(lens);
      const char kept = text[at + len];
      text[at + len] = '\0';
      Leaf* leaf = new Leaf(new Atomleaf(&text[at]));
      text[at + len] = kept;
      at += len;
      return leaf;
    }
    default: {
      const int n = static_cast<int>(getCount(shape));
      Nonleaf* nl = new Nonleaf(n);
      for (int i = 0; i < n; ++i) nl->setChild(buildTree(shape, lens, text, at), i);
      return nl;
    }
  }
}

// What held states share: most snapshots of a model have one shape and the same text lengths,
// and their texts are in the seen-state table already; a held state then needs no bytes of its
// own.
struct Shelf {
  std::string shape, lens;  // of the first state packed
  std::string shapeScratch, lensScratch, text;
};

}  // namespace

void putCount(std::string& out, size_t n) {
  writeCount(n, [&out](unsigned char b) { out.push_back(static_cast<char>(b)); });
}

size_t getCount(const unsigned char*& p) {
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *p++;
    n |= static_cast<size_t>(b & 127) << shift;
    if ((b & 128) == 0) return n;
  }
}

size_t getCount(const char*& p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  const size_t n = getCount(u);
  p = reinterpret_cast<const char*>(u);
  return n;
}

struct StateStore::Impl {
  SeenStates seen;
  Packer packer;
  Shelf shelf;
  std::vector<AtomTexts> atoms;
  // Where each atom's Interned lie, by atom: one load to reach a text, not a walk through a
  // large AtomTexts.
  std::vector<const Interned*> tables;
  // Over every interned text: what lets spell() skip its tests a text.
  size_t longest = 0;
  bool anyBreak = false;
  bool vectors = false;
  bool quiet = false;
  // Kept after vectors were given up: held states of its entries are rebuilt from it.
  VectorStates byVector;
  std::string shape;          // of every snapshot, without texts; empty before the first
  std::vector<uint32_t> ids;  // scratch

  size_t size() const { return vectors ? byVector.size() : seen.size(); }
  bool numbered() const { return vectors ? byVector.numbered() : seen.numbered(); }

  // The state text of entry `id`.
  void textOf(uint32_t id, std::string& out) {
    if (!vectors) {
      seen.textOf(id, out);
      return;
    }
    byVector.idsOf(id, ids);
    out.clear();
    for (size_t k = 0; k < ids.size(); ++k) out += atoms[k].texts[ids[k]];
  }

  // False when some atom's texts may extend one another by a character that the texts after
  // it may begin with.
  bool unambiguous() const {
    std::bitset<256> after;
    for (size_t k = atoms.size(); k-- > 0;) {
      const AtomTexts& a = atoms[k];
      if ((a.extensions & after).any()) return false;
      after = a.hasEmpty ? (after | a.firsts) : a.firsts;
    }
    return true;
  }

  // The ids of the leaves of `state`, false when it has no vector (a missing atom state, a
  // leaf without a text, another number of atoms).
  bool idsOfTree(const Node* state, StateStore& store) {
    ids.clear();
    const bool whole = visitLeaves(state, [&](const Leaf* leaf) {
      const char* text = leaf != nullptr ? explore::textOf(leaf) : nullptr;
      if (text == nullptr || ids.size() >= atoms.size()) return false;
      ids.push_back(store.intern(ids.size(), text));
      return vectors;
    });
    return whole && vectors && ids.size() == atoms.size();
  }

  // A snapshot of the shape whose leaves take the texts of `ids`, in order.
  Node* treeFromShape(const char*& p, size_t& k) {
    const char tag = *p++;
    if (tag == 'L') {
      const uint32_t id = ids[k];
      return new Leaf(new Atomleaf(atoms[k++].texts[id].c_str()));
    }
    const int n = static_cast<int>(getCount(p));
    Nonleaf* nl = new Nonleaf(n);
    for (int i = 0; i < n; ++i) nl->setChild(nullptr, i);
    try {
      for (int i = 0; i < n; ++i) nl->setChild(treeFromShape(p, k), i);
    } catch (...) {
      delete nl;
      throw;
    }
    return nl;
  }

  uint64_t hashOf(const std::vector<uint32_t>& v) const { return hashOfIds(v); }
};

StateStore::StateStore() : mImpl(new Impl) {}
StateStore::~StateStore() = default;

size_t StateStore::size() const { return mImpl->size(); }

uint32_t StateStore::newestEntry() const { return static_cast<uint32_t>(size() - 1); }

void StateStore::startVectors(size_t atoms) {
  if (size() != 0) return;
  mImpl->atoms.assign(atoms, AtomTexts());
  mImpl->tables.assign(atoms, nullptr);
  mImpl->vectors = true;
  mImpl->byVector.layout(std::vector<unsigned>(atoms, 1));
}

bool StateStore::byVectors() const { return mImpl->vectors; }

void StateStore::internFor(size_t atoms) {
  if (mImpl->atoms.size() < atoms) mImpl->atoms.resize(atoms);
  mImpl->tables.resize(mImpl->atoms.size(), nullptr);
}

uint32_t StateStore::intern(size_t atom, const char* text) {
  AtomTexts& a = mImpl->atoms[atom];
  auto found = a.ids.find(std::string_view(text));
  if (found != a.ids.end()) return found->second;
  const uint32_t id = a.add(text, atom);
  mImpl->tables[atom] = a.info.data();
  const Interned& added = a.info.back();
  mImpl->anyBreak |= added.breaks;
  if (added.length > mImpl->longest) mImpl->longest = added.length;
  if (!mImpl->vectors) return id;
  if (!mImpl->unambiguous()) {
    stopVectors();
    return id;
  }
  if (id >= (uint64_t(1) << a.width)) {
    while (id >= (uint64_t(1) << a.width)) ++a.width;
    std::vector<unsigned> widths;
    for (const AtomTexts& t : mImpl->atoms) widths.push_back(t.width);
    mImpl->byVector.layout(widths);
  }
  return id;
}

const StateStore::Interned& StateStore::interned(size_t atom, uint32_t id) const {
  return mImpl->tables[atom][id];
}

size_t StateStore::spell(const uint32_t* ids, char* out, size_t room) const {
  // Locals: the copies write through char pointers, which could alias anything else.
  const Interned* const* tables = mImpl->tables.data();
  const size_t n = mImpl->tables.size();
  size_t used = 0;
  // No text breaks and the room holds n of the longest: no test a text but its length.
  const size_t widest = std::max(mImpl->longest, SPELL_SLACK);
  if (!mImpl->anyBreak && widest * n <= room) {
    for (size_t k = 0; k < n; ++k) {
      const Interned& t = tables[k][ids[k]];
      const size_t length = t.length;
      std::memcpy(out + used, t.head, SPELL_SLACK);
      if (length > SPELL_SLACK)
        std::memcpy(out + used + SPELL_SLACK, t.text + SPELL_SLACK, length - SPELL_SLACK);
      used += length;
    }
    return used;
  }
  for (size_t k = 0; k < n; ++k) {
    const Interned& t = tables[k][ids[k]];
    const size_t length = t.length;
    if (t.breaks) return SPELT_BREAK;
    if (used + length + SPELL_SLACK <= room) {
      std::memcpy(out + used, t.head, SPELL_SLACK);
      if (length > SPELL_SLACK)
        std::memcpy(out + used + SPELL_SLACK, t.text + SPELL_SLACK, length - SPELL_SLACK);
    }
    used += length;
  }
  return used;
}

uint64_t StateStore::fieldHash(size_t atom, uint32_t id) {
  uint64_t h = (static_cast<uint64_t>(atom) << 32 | id) + 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

uint32_t StateStore::enter(const uint32_t* ids, uint64_t hash, uint32_t candidate, bool& isNew) {
  Impl& m = *mImpl;
  if (m.vectors) return m.byVector.enter(ids, hash, candidate, isNew);
  // Vectors were given up after these ids were taken: entered by the text they spell, as
  // stopVectors would have entered it, and its vector kept under the same entry so that the
  // state can still be restored from its ids.
  std::string text;
  for (size_t k = 0; k < m.atoms.size(); ++k) text += m.atoms[k].texts[ids[k]];
  m.packer.clear();
  m.packer.feed(text.c_str());
  const uint32_t number = m.seen.enter(m.packer.finish(), candidate, isNew);
  if (isNew && m.byVector.size() + 1 == m.seen.size()) {
    bool vectorNew = false;
    m.byVector.enter(ids, hash, candidate, vectorNew);
  }
  return number;
}

void StateStore::prefetch(uint64_t hash) const {
  if (mImpl->vectors) mImpl->byVector.prefetch(hash);
}

void StateStore::prefetch(uint64_t hash, const uint64_t* words) const {
  if (mImpl->vectors) mImpl->byVector.prefetch(hash, words);
}

uint32_t StateStore::enterPacked(const uint64_t* words, uint64_t hash, uint32_t candidate,
                                 bool& isNew) {
  return mImpl->byVector.enterPacked(words, hash, candidate, isNew);
}

const std::vector<StateStore::FieldPlace>& StateStore::places() const {
  return mImpl->byVector.places();
}

unsigned StateStore::placesVersion() const { return mImpl->byVector.version(); }

size_t StateStore::packedWords() const { return mImpl->byVector.words(); }

bool StateStore::prefetchEntryOrNew(uint64_t hash) const {
  return !mImpl->vectors || mImpl->byVector.mayHold(hash);
}

void StateStore::setQuiet(bool quiet) { mImpl->quiet = quiet; }

void StateStore::wantNumbers(bool want) { mImpl->byVector.wantNumbers(want); }

void StateStore::stopVectors() {
  Impl& m = *mImpl;
  if (!m.vectors) return;
  // Entered again in order, so that each keeps its entry and its number.
  std::string text;
  for (uint32_t id = 0; id < m.byVector.size(); ++id) {
    m.textOf(id, text);
    m.packer.clear();
    m.packer.feed(text.c_str());
    bool isNew = false;
    m.seen.enter(m.packer.finish(), m.byVector.numberOf(id), isNew);
  }
  m.vectors = false;
}

void StateStore::setShape(const Node* state) {
  std::string shape, lens;
  if (shapeOf(state, shape, lens, true)) mImpl->shape = shape;
}

bool StateStore::hasIds(uint32_t entry) const {
  return !mImpl->shape.empty() && entry < mImpl->byVector.size();
}

const uint64_t* StateStore::wordsOf(uint32_t entry) { return mImpl->byVector.wordsOf(entry); }

const uint32_t* StateStore::idsOf(uint32_t entry) {
  mImpl->byVector.idsOf(entry, mImpl->ids);
  return mImpl->ids.data();
}

Node* StateStore::treeOf(uint32_t entry) {
  Impl& m = *mImpl;
  m.byVector.idsOf(entry, m.ids);
  const char* shape = m.shape.data();
  size_t k = 0;
  return m.treeFromShape(shape, k);
}

bool StateStore::sameKey(const Node* state, const uint32_t* ids) {
  std::string spelt;
  for (size_t k = 0; k < mImpl->atoms.size(); ++k) spelt += mImpl->atoms[k].texts[ids[k]];
  return spelt == state->text();
}

uint32_t StateStore::enter(const Node* state, uint32_t candidate, bool& isNew) {
  Impl& m = *mImpl;
  if (m.vectors) {
    if (m.idsOfTree(state, *this))
      return m.byVector.enter(m.ids.data(), m.hashOf(m.ids), candidate, isNew);
    stopVectors();
  }
  Packer& packer = m.packer;
  packer.clear();
  packState(state, packer, m.quiet);
  return m.seen.enter(packer.finish(), candidate, isNew);
}

uint32_t StateStore::enter(const AtomText* parts, const TextCode* codes, size_t n,
                           uint32_t candidate, bool& isNew) {
  Packer& packer = mImpl->packer;
  packer.clear();
  packParts(parts, codes, n, packer, mImpl->quiet);
  return mImpl->seen.enter(packer.finish(), candidate, isNew);
}

bool StateStore::sameKey(const Node* state, const AtomText* parts, const TextCode* codes,
                         size_t n) {
  Packer& packer = mImpl->packer;
  packer.clear();
  packState(state, packer, true);
  const std::string fromTree = packer.finish();
  packer.clear();
  packParts(parts, codes, n, packer, true);
  return fromTree == packer.finish();
}

TextCode codeOf(const char* text) { return Packer::code(text); }

bool leafIn(const Node* tree, const Leaf* leaf) {
  if (tree == nullptr || leaf == nullptr) return false;
  return !visitLeaves(tree, [leaf](const Leaf* l) { return l != leaf; });
}

void deleteSnapshot(Node* tree) {
  if (leafIn(tree, faulty_leaf)) faulty_leaf = nullptr;
  delete tree;
}

void Held::pack(StateStore& store) {
  Shelf& shelf = store.mImpl->shelf;
  if (tree == nullptr || leafIn(tree, faulty_leaf)) return;
  shelf.shapeScratch.clear();
  shelf.lensScratch.clear();
  if (store.hasIds(entry) && shapeOf(tree, shelf.shapeScratch, shelf.lensScratch, true) &&
      shelf.shapeScratch == store.mImpl->shape) {
    delete tree;
    tree = nullptr;
    byIds = true;
    return;
  }
  shelf.shapeScratch.clear();
  shelf.lensScratch.clear();
  if (store.mImpl->numbered() && shapeOf(tree, shelf.shapeScratch, shelf.lensScratch, true)) {
    if (shelf.shape.empty()) {
      shelf.shape = shelf.shapeScratch;
      shelf.lens = shelf.lensScratch;
    }
    if (shelf.shapeScratch == shelf.shape) {
      textual = true;
      if (shelf.lensScratch != shelf.lens) packed.reset(new std::string(shelf.lensScratch));
      delete tree;
      tree = nullptr;
      return;
    }
  }
  std::string bytes;
  if (!packTree(tree, bytes, true)) return;
  packed.reset(new std::string(std::move(bytes)));
  packed->shrink_to_fit();
  delete tree;
  tree = nullptr;
}

Node* Held::unpacked(StateStore& store) {
  Shelf& shelf = store.mImpl->shelf;
  if (tree != nullptr) return tree;
  if (byIds) {
    tree = store.treeOf(entry);
    byIds = false;
  } else if (textual) {
    store.mImpl->textOf(entry, shelf.text);
    const char* shape = shelf.shape.data();
    const char* lens = packed == nullptr ? shelf.lens.data() : packed->data();
    size_t at = 0;
    tree = buildTree(shape, lens, shelf.text, at);
    textual = false;
  } else {
    const char* p = packed->data();
    tree = unpackTree(p);
  }
  tree->setIndex(index);
  packed.reset();
  return tree;
}

}  // namespace explore

int Scheduler::ObserverState(Node* node) {
  if (node == nullptr) return 0;
  const int n = node->getNumLeaf();
  for (int i = 0; i < n; ++i) {
    Leaf* leaf = node->getLeaf(i);
    const char* t = leaf && leaf->aleaf ? leaf->aleaf->value : nullptr;
    if (t == nullptr) continue;
    if (std::strstr(t, "ERROR") != nullptr) return 1;
    if (std::strstr(t, "PRUNE") != nullptr) return 2;
  }
  return 0;
}

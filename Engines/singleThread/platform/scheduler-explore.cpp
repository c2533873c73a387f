// State-space exploration drivers, their output files, and reading a transition file back.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <typeinfo>
#include <string>
#include <unordered_map>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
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

namespace {

const char SPINNER[] = "|/-\\";

// Transition-file lines are read into buffers of this size by the path reconstruction.
const size_t LINE_BUFFER = 1000;
const int PATH_TABLE = 1000;

void clearObserverFlags() {
  global_prune = false;
  global_error = false;
  faulty_leaf = nullptr;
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
void packState(const Node* n, Packer& p) {
  if (n->isLeaf()) {
    const Atomleaf* a = static_cast<const Leaf*>(n)->aleaf;
    if (a != nullptr && a->value != nullptr) p.feed(a->value);
    return;
  }
  const Nonleaf* nl = static_cast<const Nonleaf*>(n);
  for (int i = 0; i < nl->numChild; ++i) {
    if (nl->children[i] == nullptr) {
      std::fputs("at least a library is not generated with explore option\n", stderr);
      std::fflush(stderr);
    } else {
      packState(nl->children[i], p);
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

// Open addressing over packed texts stored once each in large chunks. Entries are numbered
// in order of entry; a state's number is normally its entry's, otherwise it is kept aside.
class SeenStates {
 public:
  SeenStates() : mSlots(1024, 0), mMask(1023) {}

  size_t size() const { return mWhere.size(); }

  // The text of an entry, unpacked.
  void textOf(uint32_t id, std::string& out) const {
    out.clear();
    const uint64_t where = mWhere[id];
    const unsigned char* p = mChunks[where >> 32].get() + static_cast<uint32_t>(where);
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = *p++;
      n |= static_cast<size_t>(b & 127) << shift;
      if ((b & 128) == 0) break;
    }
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
        out.push_back('F');
        out.push_back(',');
        window <<= 1;
        --have;
        continue;
      }
      if (have < 2) break;
      if ((window >> 62) == 2) {
        out.push_back('T');
        out.push_back(',');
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
        out.push_back(static_cast<char>(window >> 56));
        window <<= 8;
        have -= 8;
      } else {
        out.push_back(kSingles[code]);
      }
    }
  }

  // True when entries are numbered as they are entered (the entry of a state is its number).
  bool numbered() const { return mOther.empty(); }

  // The number of the state packed as `key`, entering it with `candidate` when it is new.
  int32_t enter(const std::string& key, uint32_t candidate, bool& isNew) {
    const uint32_t tag = static_cast<uint32_t>(hashBytes(key));
    size_t i = tag & mMask;
    for (;; i = (i + 1) & mMask) {
      const uint64_t slot = mSlots[i];
      if (slot == 0) break;
      if (static_cast<uint32_t>(slot >> 32) != tag) continue;
      const uint32_t id = static_cast<uint32_t>(slot) - 1;
      if (sameKey(id, key)) {
        isNew = false;
        return numberOf(id);
      }
    }
    isNew = true;
    const uint32_t id = static_cast<uint32_t>(mWhere.size());
    mWhere.push_back(store(key));
    if (candidate != id) mOther[id] = static_cast<int32_t>(candidate);
    mSlots[i] = (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(id) + 1);
    if (mWhere.size() * 4 > mSlots.size() * 3) grow();
    return static_cast<int32_t>(candidate);
  }

 private:
  static const size_t CHUNK = size_t(1) << 20;

  int32_t numberOf(uint32_t id) const {
    if (mOther.empty()) return static_cast<int32_t>(id);
    auto it = mOther.find(id);
    return it == mOther.end() ? static_cast<int32_t>(id) : it->second;
  }

  // Chunk index in the high bits, position in the low 32.
  uint64_t store(const std::string& key) {
    unsigned char len[10];
    size_t l = 0;
    for (size_t n = key.size();; n >>= 7) {
      len[l++] = static_cast<unsigned char>((n & 127) | (n >= 128 ? 128 : 0));
      if (n < 128) break;
    }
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

  bool sameKey(uint32_t id, const std::string& key) const {
    const uint64_t where = mWhere[id];
    const unsigned char* p = mChunks[where >> 32].get() + static_cast<uint32_t>(where);
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = *p++;
      n |= static_cast<size_t>(b & 127) << shift;
      if ((b & 128) == 0) break;
    }
    return n == key.size() && std::memcmp(p, key.data(), n) == 0;
  }

  void grow() {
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

  std::vector<uint64_t> mSlots;  // hash tag << 32 | entry + 1; 0 is empty
  size_t mMask;
  std::vector<uint64_t> mWhere;  // where each entry's packed text starts
  std::vector<std::unique_ptr<unsigned char[]>> mChunks;
  size_t mChunkSize = 0;
  size_t mUsed = 0;
  std::unordered_map<uint32_t, int32_t> mOther;
};

// Pending states are kept as bytes between their uses: a snapshot rebuilt from them has the
// same node classes, shape, texts and numbers as the one packed, so the model cannot tell
// them apart. A tree holding anything else (a node of a derived class, a numbered or counted
// inner node) is kept as it is.
void putCount(std::string& out, size_t n) {
  for (;; n >>= 7) {
    out.push_back(static_cast<char>((n & 127) | (n >= 128 ? 128 : 0)));
    if (n < 128) break;
  }
}

size_t getCount(const char*& p) {
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = static_cast<unsigned char>(*p++);
    n |= static_cast<size_t>(b & 127) << shift;
    if ((b & 128) == 0) return n;
  }
}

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

class SeenStates;

// What held states share: most snapshots of a model have one shape and the same text lengths,
// and their texts are in the seen-state table already; a held state then needs no bytes of its
// own.
struct Shelf {
  const SeenStates* seen = nullptr;
  std::string shape, lens;  // of the first state packed
  std::string shapeScratch, lensScratch, text;
};

// A snapshot that the search still needs: its tree, or what rebuilds it (the text of its
// seen-state entry with its leaf lengths, or packTree bytes).
struct Held {
  Node* tree = nullptr;
  std::string packed;  // leaf lengths unless those of the shelf; or packTree bytes
  uint32_t index = 0;
  uint32_t entry = 0;  // of the seen-state table
  int32_t refs = 0;    // pending records that start from it
  bool textual = false;

  // Packs the tree unless faulty_leaf points into it or it cannot be rebuilt exactly.
  void pack(Shelf& shelf);
  Node* unpacked(Shelf& shelf);
};

bool leafIn(Node* tree, Leaf* leaf) {
  if (tree == nullptr || leaf == nullptr) return false;
  if (tree->isLeaf()) return tree == leaf;
  Nonleaf* n = static_cast<Nonleaf*>(tree);
  for (int i = 0; i < n->numChild; ++i)
    if (leafIn(n->children[i], leaf)) return true;
  return false;
}

void Held::pack(Shelf& shelf) {
  if (tree == nullptr || leafIn(tree, faulty_leaf)) return;
  shelf.shapeScratch.clear();
  shelf.lensScratch.clear();
  if (shelf.seen != nullptr && shelf.seen->numbered() &&
      shapeOf(tree, shelf.shapeScratch, shelf.lensScratch, true)) {
    if (shelf.shape.empty()) {
      shelf.shape = shelf.shapeScratch;
      shelf.lens = shelf.lensScratch;
    }
    if (shelf.shapeScratch == shelf.shape) {
      textual = true;
      if (shelf.lensScratch != shelf.lens) packed.assign(shelf.lensScratch);
      delete tree;
      tree = nullptr;
      return;
    }
  }
  std::string bytes;
  if (!packTree(tree, bytes, true)) return;
  packed = std::move(bytes);
  packed.shrink_to_fit();
  delete tree;
  tree = nullptr;
}

Node* Held::unpacked(Shelf& shelf) {
  if (tree != nullptr) return tree;
  if (textual) {
    shelf.seen->textOf(entry, shelf.text);
    const char* shape = shelf.shape.data();
    const char* lens = packed.empty() ? shelf.lens.data() : packed.data();
    size_t at = 0;
    tree = buildTree(shape, lens, shelf.text, at);
    textual = false;
  } else {
    const char* p = packed.data();
    tree = unpackTree(p);
  }
  tree->setIndex(index);
  std::string().swap(packed);
  return tree;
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
    shelf.seen = &already_seen_states;
  }

  // The seen-state entry of the state entered last when it was new.
  uint32_t newestEntry() const { return static_cast<uint32_t>(already_seen_states.size() - 1); }

  Scheduler& sched;
  bool output;
  SeenStates already_seen_states;
  Packer packer;
  Shelf shelf;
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
    packer.clear();
    packState(state, packer);
    return already_seen_states.enter(packer.finish(), candidate, isNew);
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

    Node* presentState = stateTraversalList.front().unpacked(x.shelf);
    stateTraversalList.pop_front();
    x.currNodePos = presentState->getIndex();
    mSystem->setState(presentState);
    mLegal = mSystem->activate(false);
    mLegal = mSystem->selectExplored(mLegal);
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
        mConnectorChoice->executeExplored();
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
            if (leafIn(nextState, faulty_leaf)) faulty_leaf = nullptr;
            delete nextState;
            ++x.total_pruned;
          } else {
            stateTraversalList.emplace_back();
            Held& queued = stateTraversalList.back();
            queued.tree = nextState;
            queued.index = nextState->getIndex();
            queued.entry = x.newestEntry();
            queued.pack(x.shelf);
          }
        } else {
          if (leafIn(nextState, faulty_leaf)) faulty_leaf = nullptr;
          delete nextState;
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
    if (x.interrupted) x.stateRecord(q.index, q.unpacked(x.shelf));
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
      live.back()->pack(x.shelf);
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
    mLegal = mSystem->selectExplored(mLegal);
    activatedFor = state->getIndex();
    Held* h = new Held;
    h->tree = state;
    h->index = state->getIndex();
    h->entry = x.newestEntry();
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
    if (leafIn(state, faulty_leaf)) faulty_leaf = nullptr;
    delete state;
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
    Node* presentState = present->unpacked(x.shelf);
    mSystem->setState(presentState);
    mConnectorChoice = record.trans();
    // The record keeps this connector's interaction only; connectors below it execute their
    // current lists, which must be those of this state.
    if (activatedFor != present->index && overExportedPorts(mConnectorChoice)) {
      mLegal = mSystem->activate(false);
      mLegal = mSystem->selectExplored(mLegal);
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
    mConnectorChoice->executeExplored();
    ++x.totalTrans;
    clearObserverFlags();

    Node* newState = mSystem->getState();
    newState->setIndex(x.totalNodes);
    mConnectorChoice->setFeasibleInter(nullptr);

    const int32_t target = x.enter(newState, x.totalNodes, isNew);
    x.transitionRecord(x.currNodePos, target);

    if (!isNew) {
      if (leafIn(newState, faulty_leaf)) faulty_leaf = nullptr;
      delete newState;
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

// ---------------------------------------------------------------------------- reading back

char* Scheduler::getFirstChar(char* s, char* delims) {
  char* save = nullptr;
  return strtok_r(s, delims, &save);
}

char* Scheduler::getLastChar(char* s, char* delims) {
  char* save = nullptr;
  char* last = nullptr;
  for (char* t = strtok_r(s, delims, &save); t != nullptr; t = strtok_r(nullptr, delims, &save))
    last = t;
  return last;
}

char* Scheduler::fromState(char* line) {
  char comma[] = ",";
  char paren[] = "(";
  char* first = getFirstChar(line, comma);
  return first ? getLastChar(first, paren) : nullptr;
}

char* Scheduler::toState(char* line) {
  char comma[] = ",";
  char paren[] = ")";
  char blank[] = " ";
  char* last = getLastChar(line, comma);
  if (last == nullptr) return nullptr;
  char* inner = getFirstChar(last, paren);
  return inner ? getLastChar(inner, blank) : nullptr;
}

bool Scheduler::matchToState(char* line, char* state) {
  if (line == nullptr || state == nullptr) return false;
  char* t = toState(line);
  return t != nullptr && std::strcmp(t, state) == 0;
}

namespace {

// Reads one whole line with its newline; false at the end of the file.
bool readLine(FILE* f, std::string& out) {
  out.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    out.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !out.empty();
}

bool fits(const std::string& line) { return line.size() < LINE_BUFFER; }

}  // namespace

// `interaction` must hold LINE_BUFFER characters; it receives the empty text when no record
// (that fits) leads to `toState`.
void Scheduler::getInteraction(char* interaction, FILE* f, char* toState, int line) {
  if (interaction == nullptr) return;
  interaction[0] = '\0';
  if (f == nullptr || toState == nullptr) return;
  std::rewind(f);
  std::string current;
  std::string found;
  bool any = false;
  for (long read = 0; read <= static_cast<long>(line) && readLine(f, current); ++read) {
    std::vector<char> scratch(current.begin(), current.end());
    scratch.push_back('\0');
    if (matchToState(scratch.data(), toState)) {
      found = current;
      any = true;
    }
  }
  if (any && fits(found)) std::memcpy(interaction, found.c_str(), found.size() + 1);
}

void Scheduler::getPath(FILE* f) {
  fpos_t saved;
  const bool restore = aut_file != nullptr && std::fgetpos(aut_file, &saved) == 0;

  std::vector<std::string> path;
  if (f != nullptr) {
    std::rewind(f);
    std::string current;
    std::string last;
    int line = 0;
    bool ok = true;
    // Counts read attempts, the one that meets the end included.
    for (;;) {
      ++line;
      if (!readLine(f, current)) break;
      last = current;
    }
    if (!last.empty() && fits(last)) {
      path.push_back(last);
    } else {
      ok = false;
    }
    std::vector<char> buffer(LINE_BUFFER);
    while (ok && static_cast<int>(path.size()) < PATH_TABLE) {
      std::vector<char> scratch(path.back().begin(), path.back().end());
      scratch.push_back('\0');
      char* source = fromState(scratch.data());
      if (source == nullptr || std::strcmp(source, "0") == 0) break;
      const int i = line;
      --line;
      getInteraction(buffer.data(), f, source, i);
      if (buffer[0] == '\0') break;
      path.push_back(buffer.data());
    }
  }

  std::printf("Error found at depth %d\n", static_cast<int>(path.size()));
  std::printf("*** Initial state ***\n");
  for (auto it = path.rbegin(); it != path.rend(); ++it) std::printf("%s", it->c_str());
  std::printf("*** Error state ***\n");

  if (restore) std::fsetpos(aut_file, &saved);
}

// The successors of transitions seen before, for connectors whose atoms and connectors
// declare that a transition depends on their state texts alone.
#ifndef QUN_INTERNAL_TRANSITION_MEMO_HPP
#define QUN_INTERNAL_TRANSITION_MEMO_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "connector.hpp"

namespace explore {

// Keys are words: which interaction runs at each connector reached (the executed one, then
// the heads of the connectors below through exported ports), then the ids of the atoms
// reached. Values are the atoms' ids after the transition, in the same order. One memo
// serves one connector, whose keys and values all have one length: each record (key, then
// value) lies in its open-addressing slot, so that a lookup touches one place. A key never
// begins with EMPTY, the mark of a free slot (addInteraction begins with 0 or 1).
class TransitionMemo {
 public:
  using Key = std::vector<uint32_t>;
  static constexpr uint32_t EMPTY = UINT32_MAX;

  // The value remembered for `key`, `values()` words; null when the transition was not seen.
  const uint32_t* find(const Key& key) const {
    if (mCount == 0 || key.size() != mKeyWords) return nullptr;
    for (size_t s = hashOf(key) & mMask;; s = (s + 1) & mMask) {
      const uint32_t* record = &mTable[s * width()];
      if (record[0] == EMPTY) return nullptr;
      // Keys are a few words: a loop beats a call.
      size_t w = 0;
      while (w < mKeyWords && record[w] == key[w]) ++w;
      if (w == mKeyWords) return record + mKeyWords;
    }
  }

  // Remembers a key not seen yet. A memo takes the lengths of its first key and value; a key
  // of another length is not remembered.
  void remember(const Key& key, const std::vector<uint32_t>& after) {
    if (mCount == 0) {
      mKeyWords = key.size();
      mValueWords = after.size();
    }
    if (key.empty() || key[0] == EMPTY || key.size() != mKeyWords || after.size() != mValueWords)
      return;
    if (2 * (mCount + 1) > slots()) grow();
    uint32_t* record = freeSlot(key.data());
    std::copy(key.begin(), key.end(), record);
    std::copy(after.begin(), after.end(), record + mKeyWords);
    ++mCount;
  }

  size_t size() const { return mCount; }
  size_t values() const { return mValueWords; }

  // Appends the part of a key that names `inter` of `c` (null: none), in as many words as
  // any interaction of `c` takes, so that the parts of several connectors cannot run into
  // one another.
  static void addInteraction(Key& key, const Connector* c, const Interaction* inter) {
    const size_t at = key.size();
    key.resize(at + interactionWords(c));
    writeInteraction(&key[at], c, inter);
  }
  // The same written at `out`, where interactionWords(c) words are free; returns their end.
  static uint32_t* writeInteraction(uint32_t* out, const Connector* c, const Interaction* inter) {
    const int n = c->mPorts.count();
    *out++ = inter != nullptr;
    for (int w = 0; w * 32 < n; ++w) {
      const int left = n - w * 32;
      const uint32_t ports = left >= 32 ? UINT32_MAX : (uint32_t(1) << left) - 1;
      *out++ = inter != nullptr ? inter->mSynced.word(w) & ports : 0;
    }
    return out;
  }
  static size_t interactionWords(const Connector* c) {
    return 1 + (static_cast<size_t>(c->mPorts.count()) + 31) / 32;
  }

 private:
  size_t width() const { return mKeyWords + mValueWords; }
  size_t slots() const { return widthKnown() ? mTable.size() / width() : 0; }
  bool widthKnown() const { return width() != 0; }

  uint64_t hashOf(const uint32_t* k) const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ mKeyWords;
    for (size_t w = 0; w < mKeyWords; ++w) h = (h ^ k[w]) * 0xFF51AFD7ED558CCDull;
    // A product carries low bits up only: the slot, taken from the low bits, needs them mixed.
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }
  uint64_t hashOf(const Key& k) const { return hashOf(k.data()); }

  uint32_t* freeSlot(const uint32_t* key) {
    size_t s = hashOf(key) & mMask;
    while (mTable[s * width()] != EMPTY) s = (s + 1) & mMask;
    return &mTable[s * width()];
  }

  void grow() {
    std::vector<uint32_t> old(slots() == 0 ? 64 * width() : 2 * mTable.size(), EMPTY);
    old.swap(mTable);
    mMask = slots() - 1;
    for (size_t at = 0; at < old.size(); at += width())
      if (old[at] != EMPTY) std::copy(&old[at], &old[at] + width(), freeSlot(&old[at]));
  }

  size_t mKeyWords = 0, mValueWords = 0, mCount = 0, mMask = 0;
  std::vector<uint32_t> mTable;
};

// The memo of a connector whose transitions reach one or two atoms and no connector below,
// for a few of its port sets (most such connectors have one): the atoms' ids after, in a
// table per port set. For one atom the table is indexed by its id before (ids are dense: a
// few bytes a text); for two, both ids before make one word, hashed into records of 16
// bytes. Keys are neither written nor hashed word by word, and the records take two thirds
// of a TransitionMemo's, whose keys name the port set as well. Other port sets are for a
// TransitionMemo.
class MemoById {
 public:
  static constexpr uint32_t EMPTY = UINT32_MAX;
  static constexpr size_t TABLES = 4;
  static constexpr int MAX_PORTS = 32;
  static constexpr size_t MAX_ATOMS = 2;

  static bool fits(size_t atoms, int ports) {
    return atoms >= 1 && atoms <= MAX_ATOMS && ports <= MAX_PORTS;
  }

  // The port set of `inter` of `c`, a connector of at most MAX_PORTS ports.
  static uint32_t portsOf(const Connector* c, const Interaction* inter) {
    const int n = c->mPorts.count();
    const uint32_t ports = n >= 32 ? UINT32_MAX : (uint32_t(1) << n) - 1;
    return inter->mSynced.word(0) & ports;
  }

  // The table of port set `ports`, made when there is room for it; -1 when there is none.
  int tableOf(uint32_t ports) {
    for (size_t t = 0; t < mTables.size(); ++t)
      if (mTables[t].ports == ports) return static_cast<int>(t);
    if (mTables.size() == TABLES) return -1;
    mTables.emplace_back();
    mTables.back().ports = ports;
    return static_cast<int>(mTables.size() - 1);
  }

  // The ids after a transition of table `t` from the ids `before` (one per atom, as many
  // as the first transition remembered had); null when not seen.
  const uint32_t* find(int t, const uint32_t* before, size_t atoms) const {
    const Table& table = mTables[t];
    if (atoms == 1) {
      const uint32_t id = before[0];
      return id < table.after.size() && table.after[id] != EMPTY ? &table.after[id] : nullptr;
    }
    if (table.count == 0) return nullptr;
    const uint64_t key = keyOf(before);
    for (size_t s = slotOf(key, table.shift);; s = (s + 1) & (table.records.size() - 1)) {
      const Record& r = table.records[s];
      if (r.key == key) return r.after;
      if (r.key == NO_KEY) return nullptr;
    }
  }

  void remember(int t, const uint32_t* before, const uint32_t* after, size_t atoms) {
    Table& table = mTables[t];
    if (atoms == 1) {
      std::vector<uint32_t>& known = table.after;
      const uint32_t id = before[0];
      if (id >= known.size()) known.resize(std::max<size_t>(id + 1, 2 * known.size()), EMPTY);
      known[id] = after[0];
      return;
    }
    // Filled up to three quarters: four records share a cache line, and nearly every lookup
    // finds its record (a miss runs the model anyway).
    if (4 * (table.count + 1) > 3 * table.records.size()) grow(table);
    Record& r = table.records[freeSlot(table, keyOf(before))];
    r.key = keyOf(before);
    r.after[0] = after[0];
    r.after[1] = after[1];
    ++table.count;
  }

 private:
  static constexpr uint64_t NO_KEY = UINT64_MAX;  // two ids of EMPTY: no text has one
  struct Record {
    uint64_t key = NO_KEY;
    uint32_t after[2] = {0, 0};
  };
  struct Table {
    uint32_t ports = 0;
    std::vector<uint32_t> after;  // one atom: by id before, EMPTY where not seen
    std::vector<Record> records;  // two atoms: open addressing, a power of two
    size_t count = 0;
    unsigned shift = 64;
  };

  static uint64_t keyOf(const uint32_t* before) {
    return static_cast<uint64_t>(before[0]) << 32 | before[1];
  }
  // The high bits of a product are mixed from every bit of the key.
  static size_t slotOf(uint64_t key, unsigned shift) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
  }
  static size_t freeSlot(const Table& table, uint64_t key) {
    size_t s = slotOf(key, table.shift);
    while (table.records[s].key != NO_KEY) s = (s + 1) & (table.records.size() - 1);
    return s;
  }
  static void grow(Table& table) {
    std::vector<Record> old(table.records.empty() ? 64 : 2 * table.records.size());
    old.swap(table.records);
    table.shift = 64;
    for (size_t n = table.records.size(); n > 1; n /= 2) --table.shift;
    for (const Record& r : old)
      if (r.key != NO_KEY) table.records[freeSlot(table, r.key)] = r;
  }

  std::vector<Table> mTables;
};

}  // namespace explore

#endif

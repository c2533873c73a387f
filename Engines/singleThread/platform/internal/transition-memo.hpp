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

}  // namespace explore

#endif

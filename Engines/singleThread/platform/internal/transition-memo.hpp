// The successors of transitions seen before, for connectors whose atoms and connectors
// declare that a transition depends on their state texts alone.
#ifndef QUN_INTERNAL_TRANSITION_MEMO_HPP
#define QUN_INTERNAL_TRANSITION_MEMO_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "connector.hpp"

namespace explore {

// Keys are words: which interaction runs at each connector reached (the executed one, then
// the heads of the connectors below through exported ports), then the ids of the atoms
// reached. Values are the atoms' ids after the transition, in the same order. One memo
// serves one connector, whose keys and values all have one length: records are kept side by
// side, found through open-addressing slots.
class TransitionMemo {
 public:
  using Key = std::vector<uint32_t>;

  // The value remembered for `key`, `values()` words; null when the transition was not seen.
  const uint32_t* find(const Key& key) const {
    if (mSlots.empty() || key.size() != mKeyWords) return nullptr;
    const uint64_t h = hashOf(key);
    for (size_t s = h & mMask;; s = (s + 1) & mMask) {
      const uint64_t slot = mSlots[s];
      if (slot == 0) return nullptr;
      if (static_cast<uint32_t>(slot >> 32) != static_cast<uint32_t>(h >> 32)) continue;
      const uint32_t* record = &mRecords[(static_cast<uint32_t>(slot) - 1) * width()];
      // Keys are a few words: a loop beats a call.
      size_t w = 0;
      while (w < mKeyWords && record[w] == key[w]) ++w;
      if (w == mKeyWords) return record + mKeyWords;
    }
  }

  // Remembers a key not seen yet. A memo takes the lengths of its first key and value; a key
  // of another length is not remembered.
  void remember(const Key& key, const std::vector<uint32_t>& after) {
    if (mCount == 0 && mSlots.empty()) {
      mKeyWords = key.size();
      mValueWords = after.size();
    }
    if (key.size() != mKeyWords || after.size() != mValueWords) return;
    if (2 * (mCount + 1) > mSlots.size()) grow();
    mRecords.insert(mRecords.end(), key.begin(), key.end());
    mRecords.insert(mRecords.end(), after.begin(), after.end());
    ++mCount;
    place(hashOf(key), static_cast<uint32_t>(mCount));
  }

  size_t size() const { return mCount; }
  size_t values() const { return mValueWords; }

  // Appends the part of a key that names `inter` of `c` (null: none), in as many words as
  // any interaction of `c` takes, so that the parts of several connectors cannot run into
  // one another.
  static void addInteraction(Key& key, const Connector* c, const Interaction* inter) {
    const int n = c->mPorts.count();
    key.push_back(inter != nullptr);
    for (int w = 0; w * 32 < n; ++w) {
      uint32_t word = 0;
      for (int i = w * 32; i < n && i < w * 32 + 32; ++i)
        if (inter != nullptr && inter->mSynced.in(i)) word |= uint32_t(1) << (i - w * 32);
      key.push_back(word);
    }
  }

 private:
  size_t width() const { return mKeyWords + mValueWords; }

  static uint64_t hashOf(const Key& k) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ k.size();
    for (uint32_t w : k) h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
  }

  // Slots hold the hash's high half and the record's number (from 1; 0 is an empty slot).
  void place(uint64_t h, uint32_t number) {
    size_t s = h & mMask;
    while (mSlots[s] != 0) s = (s + 1) & mMask;
    mSlots[s] = (h >> 32 << 32) | number;
  }

  void grow() {
    mSlots.assign(mSlots.empty() ? 64 : 2 * mSlots.size(), 0);
    mMask = mSlots.size() - 1;
    Key k(mKeyWords);
    for (size_t r = 0; r < mCount; ++r) {
      std::memcpy(k.data(), &mRecords[r * width()], mKeyWords * sizeof(uint32_t));
      place(hashOf(k), static_cast<uint32_t>(r + 1));
    }
  }

  size_t mKeyWords = 0, mValueWords = 0, mCount = 0, mMask = 0;
  std::vector<uint32_t> mRecords;
  std::vector<uint64_t> mSlots;
};

}  // namespace explore

#endif

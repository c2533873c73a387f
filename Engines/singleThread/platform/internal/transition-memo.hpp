// The successors of transitions seen before, for connectors whose atoms and connectors
// declare that a transition depends on their state texts alone.
#ifndef QUN_INTERNAL_TRANSITION_MEMO_HPP
#define QUN_INTERNAL_TRANSITION_MEMO_HPP

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "connector.hpp"

namespace explore {

// Keys are words: which interaction runs at each connector reached (the executed one, then
// the heads of the connectors below through exported ports), then the ids of the atoms
// reached. Values are the atoms' ids after the transition, in the same order.
class TransitionMemo {
 public:
  using Key = std::vector<uint32_t>;
  // Null when the transition was not seen.
  const std::vector<uint32_t>* find(const Key& key) const {
    auto it = mAfter.find(key);
    return it != mAfter.end() ? &it->second : nullptr;
  }
  void remember(const Key& key, std::vector<uint32_t> after) { mAfter[key] = std::move(after); }
  size_t size() const { return mAfter.size(); }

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
  struct Hash {
    size_t operator()(const Key& k) const {
      uint64_t h = 0x9E3779B97F4A7C15ull ^ k.size();
      for (uint32_t w : k) h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  std::unordered_map<Key, std::vector<uint32_t>, Hash> mAfter;
};

}  // namespace explore

#endif

#include "part-hashes.hpp"

#include <algorithm>
#include <cstring>

#include "internal/state-store.hpp"

namespace qun {
namespace mpi {

const PartHashes::Hash& PartHashes::learn(size_t part, uint32_t id) {
  std::vector<Hash>& known = mKnown[part];
  while (known.size() <= id) {
    const uint32_t next = static_cast<uint32_t>(known.size());
    const char* t = mStep.text(part, next);
    known.push_back(
        Hash{textHash(t, std::strlen(t)), explore::StateStore::fieldHash(part, next)});
  }
  return known[id];
}

TextHash PartHashes::owner(const uint32_t* codes) {
  TextHash h{0, 1};
  for (size_t k = 0; k < mKnown.size(); ++k)
    if (hasText(codes[k])) h = h.then(of(k, codes[k]).text);
  return h;
}

bool storedCodes(explore::StateStore& store, uint32_t entry, size_t parts, uint32_t* codes) {
  if (!store.hasIds(entry)) return false;
  const uint32_t* ids = store.idsOf(entry);
  std::copy(ids, ids + parts, codes);
  return true;
}

}  // namespace mpi
}  // namespace qun

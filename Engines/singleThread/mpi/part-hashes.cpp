#include "part-hashes.hpp"

#include <algorithm>
#include <cstring>

#include "internal/state-store.hpp"

namespace qun {
namespace mpi {

std::pair<TextHash, uint64_t> PartHashes::learn(size_t part, uint32_t id) {
  std::vector<TextHash>& texts = mTexts[part];
  std::vector<uint64_t>& fields = mFields[part];
  while (texts.size() <= id) {
    const uint32_t next = static_cast<uint32_t>(texts.size());
    const char* t = mStep.text(part, next);
    texts.push_back(textHash(t, std::strlen(t)));
    fields.push_back(explore::StateStore::fieldHash(part, next));
  }
  return {texts[id], fields[id]};
}

TextHash PartHashes::owner(const uint32_t* codes) {
  // Two halves combined at the end (`then` is associative): the multiplications of one half
  // need not wait for the other's.
  const size_t n = mTexts.size(), half = n / 2;
  TextHash a{0, 1}, b{0, 1};
  for (size_t k = 0; k < half; ++k) {
    a = a.then(textOrNone(k, codes[k]));
    b = b.then(textOrNone(half + k, codes[half + k]));
  }
  if (n % 2 != 0) b = b.then(textOrNone(n - 1, codes[n - 1]));
  return a.then(b);
}

bool storedCodes(explore::StateStore& store, uint32_t entry, size_t parts, uint32_t* codes) {
  if (!store.hasIds(entry)) return false;
  const uint32_t* ids = store.idsOf(entry);
  std::copy(ids, ids + parts, codes);
  return true;
}

}  // namespace mpi
}  // namespace qun

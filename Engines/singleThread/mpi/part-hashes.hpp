// What the steps over a single-process store share: the hashes of the parts' texts, learnt per
// part and id as the ids come (every state is hashed for its owner, and hashing its texts each
// time would cost the most), and the codes of a stored entry.
#ifndef QUN_MPI_PART_HASHES_HPP
#define QUN_MPI_PART_HASHES_HPP

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "distributed-step.hpp"

namespace explore {
class StateStore;
}

namespace qun {
namespace mpi {

class PartHashes {
 public:
  // The texts are the step's own (text()).
  explicit PartHashes(const DistributedStep& step) : mStep(step) {}
  void reset(size_t parts) {
    mTexts.assign(parts, std::vector<TextHash>());
    mFields.assign(parts, std::vector<uint64_t>());
  }
  // Of a code with a text: its share of the owner's hash.
  TextHash text(size_t part, uint32_t id) {
    const std::vector<TextHash>& known = mTexts[part];
    return id < known.size() ? known[id] : learn(part, id).first;
  }
  // Its share of the seen-state table's hash of a vector.
  uint64_t field(size_t part, uint32_t id) {
    const std::vector<uint64_t>& known = mFields[part];
    return id < known.size() ? known[id] : learn(part, id).second;
  }
  // The hash of the state text: parts without a text add nothing.
  TextHash owner(const uint32_t* codes);

 private:
  std::pair<TextHash, uint64_t> learn(size_t part, uint32_t id);
  TextHash textOrNone(size_t part, uint32_t code) {
    return hasText(code) ? text(part, code) : TextHash{0, 1};
  }

  const DistributedStep& mStep;
  // By part and id.
  std::vector<std::vector<TextHash>> mTexts;
  std::vector<std::vector<uint64_t>> mFields;
};

// The codes of a seen-state entry of `store`, when it keeps them as ids (false: as a text).
bool storedCodes(explore::StateStore& store, uint32_t entry, size_t parts, uint32_t* codes);

}  // namespace mpi
}  // namespace qun

#endif

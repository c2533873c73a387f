// What the steps over a single-process store share: the hashes of the parts' texts, learnt per
// part and id as the ids come (every state is hashed for its owner, and hashing its texts each
// time would cost the most), and the codes of a stored entry.
#ifndef QUN_MPI_PART_HASHES_HPP
#define QUN_MPI_PART_HASHES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "distributed-step.hpp"

namespace explore {
class StateStore;
}

namespace qun {
namespace mpi {

class PartHashes {
 public:
  struct Hash {
    TextHash text;   // its share of the owner's hash
    uint64_t field;  // its share of the seen-state table's hash of a vector
  };
  // The texts are the step's own (text()).
  explicit PartHashes(const DistributedStep& step) : mStep(step) {}
  void reset(size_t parts) { mKnown.assign(parts, std::vector<Hash>()); }
  // Of a code with a text.
  const Hash& of(size_t part, uint32_t id) {
    const std::vector<Hash>& known = mKnown[part];
    return id < known.size() ? known[id] : learn(part, id);
  }
  // The hash of the state text: parts without a text add nothing.
  TextHash owner(const uint32_t* codes);

 private:
  const Hash& learn(size_t part, uint32_t id);

  const DistributedStep& mStep;
  std::vector<std::vector<Hash>> mKnown;  // by part and id
};

// The codes of a seen-state entry of `store`, when it keeps them as ids (false: as a text).
bool storedCodes(explore::StateStore& store, uint32_t entry, size_t parts, uint32_t* codes);

}  // namespace mpi
}  // namespace qun

#endif

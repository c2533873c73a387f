// The memory reserve of a run's ending.
#include "internal/ending-reserve.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace explore {

namespace {

// Enough for the stdio writes, the small strings and the few trees of an ending; the stdio
// buffers themselves exist already.
const std::size_t RESERVE = std::size_t(4) << 20;
char* reserve = nullptr;

}  // namespace

bool reserveEndingMemory() {
  if (reserve != nullptr) return true;
  // malloc, not a non-throwing new: that one throws and catches inside, and the throw itself
  // ends the process when memory is so short that the runtime's exception pool is missing.
  reserve = static_cast<char*>(std::malloc(RESERVE));
  if (reserve == nullptr) return false;
  // Touched, so that it is the process's own and not a promise the system may break.
  std::memset(reserve, 0, RESERVE);
  return true;
}

void releaseEndingMemory() {
  std::free(reserve);
  reserve = nullptr;
}

}  // namespace explore

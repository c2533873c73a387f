// States between processes as codes: the sender's own codes, with the text behind a code
// the first time that code goes to that process. Ids are local to a process (each interns
// texts as it meets them), so the receiver maps the sender's codes to its own: agreeing on
// ids would cost a round trip for every new text, mapping costs a table lookup per part.
#ifndef QUN_MPI_CODEBOOK_HPP
#define QUN_MPI_CODEBOOK_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "distributed-step.hpp"

namespace qun {
namespace mpi {

class Codebook {
 public:
  Codebook(DistributedStep& step, int processes, int me);
  // Appends the state to a message for `to`, with the texts `to` has not had from here.
  void put(std::string& out, int to, const uint32_t* codes);
  // Reads a state of `from`'s message into `codes` (parts() of them), in this process's codes.
  void get(const char*& p, int from, uint32_t* codes);

 private:
  DistributedStep& mStep;
  int mMe;
  size_t mParts;
  std::vector<std::vector<std::vector<uint8_t>>> mSent;    // by process, part and code
  std::vector<std::vector<std::vector<uint32_t>>> mTheirs;  // by process, part and their code
  std::string mText;
};

}  // namespace mpi
}  // namespace qun

#endif

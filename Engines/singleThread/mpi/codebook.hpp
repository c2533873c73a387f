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
  // Returns the sum of the parts' shares (DistributedStep::share) of a state from another
  // process; 0 for one from this process.
  uint64_t get(const char*& p, int from, uint32_t* codes);

 private:
  // One of the sender's codes as this process knows it.
  struct Mine {
    uint32_t code;
    uint64_t share;
  };
  void putFresh(std::string& out, int to, const uint32_t* codes);
  // The next `n` codes are one byte each.
  static bool allShort(const char* p, size_t n);
  bool sent(size_t part, uint32_t code, int to) const {
    return code < mSentBelow[static_cast<size_t>(to) * mParts + part] || marked(part, code, to);
  }
  bool marked(size_t part, uint32_t code, int to) const {
    const std::vector<uint64_t>& s = mSent[part];
    const size_t at = code * mWords + static_cast<size_t>(to) / 64;
    return at < s.size() && (s[at] >> (to % 64) & 1) != 0;
  }

  DistributedStep& mStep;
  int mMe;
  size_t mParts;
  // By part: for each code, a bit per process that has its text, in mWords words.
  std::vector<std::vector<uint64_t>> mSent;
  size_t mWords;
  // By process and part: every code below this one has its text there. A part has few texts,
  // sent early: most states are told sent by this alone.
  std::vector<uint32_t> mSentBelow;
  std::vector<std::vector<std::vector<Mine>>> mTheirs;  // by process, part and their code
  std::string mText;
};

}  // namespace mpi
}  // namespace qun

#endif

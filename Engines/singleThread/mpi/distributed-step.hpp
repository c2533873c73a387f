// What the distributed breadth-first driver asks of the step it drives, and nothing more: what
// a state is between processes, which states are the same, and the expansion of a state into
// labelled successors. The driver keeps ownership, batches, rounds, numbering and the merge of
// the records; a step of another kind (one that also carries time) plugs in here.
#ifndef QUN_MPI_DISTRIBUTED_STEP_HPP
#define QUN_MPI_DISTRIBUTED_STEP_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "level-order.hpp"

class Scheduler;

namespace qun {
namespace mpi {

// A state is one code per part, in state-text order. A code is the process's own id of the
// part's text, or one of the codes below for a part without a text. Ids are local to a
// process: what travels is the sender's code, and the text behind it the first time.
const uint32_t NO_CHILD = UINT32_MAX;        // the part gave no state at all
const uint32_t NO_ATOMLEAF = UINT32_MAX - 1;  // a leaf without a text object
const uint32_t NO_VALUE = UINT32_MAX - 2;     // a text object without a value
inline bool hasText(uint32_t code) { return code < NO_VALUE; }

// One successor as the step hands it over, valid during the call that receives it.
struct StepSuccessor {
  const std::string* label = nullptr;
  const uint32_t* codes = nullptr;  // null for an error successor, which goes nowhere
  bool pruned = false;              // new or not, it is never expanded
  bool error = false;               // the run stops at this transition
  const char* flagged = nullptr;    // the flagged part's text of a pruned or error successor
  bool labelKept = false;           // the label stays where it is, unchanged, for the run
  bool hashed = false;  // the step knows `hash`, what prepare() would give for the codes
  uint64_t hash = 0;
};

class SuccessorSink {
 public:
  virtual ~SuccessorSink() = default;
  // Returns false to stop the expansion.
  virtual bool take(const StepSuccessor& s) = 0;
};

class DistributedStep {
 public:
  virtual ~DistributedStep() = default;
  // Parts of every state.
  virtual size_t parts() const = 0;
  // Initialises the model. `codes` gets the initial state; `error` and `flagged` what its
  // observer words say. Parts that gave no state are counted in `missing`.
  virtual void initial(std::vector<uint32_t>& codes, bool& error, std::string& flagged,
                       size_t& missing) = 0;
  // The text of a code of part `part`, null for none; stays where it is.
  virtual const char* text(size_t part, uint32_t code) const = 0;
  // The code of a text received from another process.
  virtual uint32_t code(size_t part, const char* text) = 0;
  // The hash by which processes agree on the owner: that of the state text.
  virtual TextHash ownerHash(const uint32_t* codes) = 0;
  // Entries of the seen-state table.
  virtual size_t entries() const = 0;
  // A part's share of the seen-state table's hash of a state, the sum of its parts' shares;
  // the hash does not change with the table's mode. 0 for a step without one.
  virtual uint64_t share(size_t part, uint32_t code) {
    (void)part;
    (void)code;
    return 0;
  }
  // Starts loading what entering a state of that hash will look at first.
  virtual void prefetch(uint64_t hash) const { (void)hash; }
  // The table's hash of the state, its entry started: what enter() then takes.
  uint64_t prepare(const uint32_t* codes) {
    uint64_t hash = 0;
    for (size_t k = 0, n = parts(); k < n; ++k)
      if (hasText(codes[k])) hash += share(k, codes[k]);
    prefetch(hash);
    return hash;
  }
  // The seen-state entry of the state, made when new as the next entry; `hash` is the one
  // prepare() gives.
  virtual uint32_t enter(const uint32_t* codes, uint64_t hash, bool& isNew) = 0;
  uint32_t enter(const uint32_t* codes, bool& isNew) { return enter(codes, prepare(codes), isNew); }
  // The codes of a seen-state entry, when the table keeps them (false: the caller keeps them).
  virtual bool codesOf(uint32_t entry, uint32_t* codes) = 0;
  // Expands the state: hands each successor to `sink` in chain order. Returns false at a
  // deadlock (no successor at all).
  virtual bool expand(const uint32_t* codes, SuccessorSink& sink) = 0;
  // What the deadlock record of the last expansion that returned false adds after " :: ",
  // null for a plain deadlock.
  virtual const char* endingText() const { return nullptr; }
  // Why the exploration cannot go on soundly, once an expansion found it (that expansion
  // handed over nothing); null while it can. The run ends there as a bound-growth stop.
  virtual const std::string* stopped() const { return nullptr; }
  // Appends the state record's text, its line breaks as spaces (as the files show it).
  void recordText(const uint32_t* codes, std::string& out) const {
    for (size_t k = 0, n = parts(); k < n; ++k)
      if (const char* t = text(k, codes[k])) appendWithoutBreaks(out, t);
  }
};

// The untimed step of the single-process explorer, with its seen-state store. `warn`: this
// process says which atoms misread their initial state texts.
std::unique_ptr<DistributedStep> untimedStep(Scheduler& s, bool warn);

// The timed step of the single-process timed explorer on its grid (the settings' time step),
// or the untimed one after the notice (`warn`: this process gives it) when the model has
// neither clock nor timing constraint. `alone`: this process is the only one, so that the
// clocks' bounds may grow as the states come.
std::unique_ptr<DistributedStep> timedStep(Scheduler& s, bool warn, bool alone);

}  // namespace mpi
}  // namespace qun

#endif

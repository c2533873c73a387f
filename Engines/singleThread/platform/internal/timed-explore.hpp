// Timed exploration, private to the engine: the timed engine's own semantics explored on a grid
// of dates, the clocks' values in grid steps being part of the state.
#ifndef QUN_INTERNAL_TIMED_EXPLORE_HPP
#define QUN_INTERNAL_TIMED_EXPLORE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Scheduler;

namespace explore {

// A grid step as the command line gives it: a whole positive number followed by "ms" or "us",
// in microseconds; 0 for anything else.
long long parseTimeStep(const char* text);
// The step as a label shows it: "1ms", or "500us" when it is no whole number of milliseconds.
std::string stepText(long long microseconds);
// The label of the transition that lets one grid step pass.
std::string delayLabel(long long microseconds);

// Explores the model with its clocks on the grid of settings.mTimeStep, in the traversal the
// command line chose. A model with neither clock nor timing constraint is explored untimed,
// after a notice on standard error.
void runTimedExploration(Scheduler& settings);

// What the exploration says on standard error before it explores a model without clock nor
// timing constraint untimed.
void noClockNotice();

class StateStore;

// The timed step on its vector road, for a driver that keeps its own queue and numbering: a
// state is its fields (one text id per atom in state-text order, then one per clock; a
// single " @" field without clocks), ids of this object's store.
class TimedFields {
 public:
  enum Ending { NONE, DEADLOCK, URGENCY };
  struct Successor {
    const std::string* label = nullptr;
    const uint32_t* ids = nullptr;
    bool prune = false, error = false;
    const char* flagged = nullptr;  // the text of the atom whose observer word counted last
  };

  TimedFields(Scheduler& s, long long step);
  ~TimedFields();
  TimedFields(const TimedFields&) = delete;
  TimedFields& operator=(const TimedFields&) = delete;

  // Initialises the model; false when it has neither clock nor timing constraint.
  bool initialize();
  // The initial state's fields and its observer words; false when the model's snapshots do
  // not leave one plain text per atom (the vector road cannot take it).
  bool initialState(std::vector<uint32_t>& ids, bool& error, std::string& flagged);
  size_t fields() const;
  const char* text(size_t field, uint32_t id) const;
  // The id of a field's text that comes from elsewhere, learnt as the step's own would be.
  uint32_t code(size_t field, const char* text);
  StateStore& store();
  // The seen-state entry of a state, made when new as the next entry.
  uint32_t enter(const uint32_t* ids, bool& isNew);
  // The transitions out of a state, valid until the next call; none when the exploration
  // cannot go on (problem()).
  Ending expand(const uint32_t* ids, std::vector<Successor>& out);
  // Why the exploration cannot go on soundly; empty while it can.
  const std::string& problem() const;
  // How many times a clock's largest bound grew since the initial state.
  uint64_t boundGrowths() const;
  // The last growth, as "the largest bound of clock 'a.x' grew to 9000us".
  const std::string& lastGrowth() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace explore

#endif

// Timed exploration, private to the engine: the timed engine's own semantics explored on a grid
// of dates, the clocks' values in grid steps being part of the state.
#ifndef QUN_INTERNAL_TIMED_EXPLORE_HPP
#define QUN_INTERNAL_TIMED_EXPLORE_HPP

#include <string>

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

}  // namespace explore

#endif

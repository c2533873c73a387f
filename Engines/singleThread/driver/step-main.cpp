// Program entry of the step driver: the same start-up as the engine's own main, then the
// settings object runs the selected mode itself. This reaches the single-step dialogue
// (--interactive) and the legacy real-time loop (default and --random) in simulated or wall
// time; exploration and the optimised loops run as usual.
#include "component.hpp"
#include "scheduler.hpp"

namespace {

void road(Scheduler& scheduler, Compound* system) {
  scheduler.run();
  delete system;
}

}  // namespace

int main(int argc, char** argv) { return runProgram(argc, argv, road); }

// Program entry of the step driver: the same start-up as the engine's own main, then the
// settings object runs the selected mode itself. This reaches the single-step dialogue
// (--interactive) and the legacy real-time loop (default and --random) in simulated or wall
// time; exploration and the optimised loops run as usual.
#include <cstdio>

#include "component.hpp"
#include "scheduler.hpp"

int main(int argc, char** argv) {
  printLogo();
  Compound* system = Compound::Create(argc, argv);
  if (system == nullptr) {
    std::fprintf(stderr, "qun: the model built no root compound; nothing to run\n");
    return 1;
  }
  Scheduler scheduler(system, 0, false, 1, 0, 0);
  scheduler.parseCmdFile(argc, argv);
  scheduler.run();
  delete system;
  return scheduler.exitStatus();
}

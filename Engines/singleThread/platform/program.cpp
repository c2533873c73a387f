// The start-up and ending shared by the program entries (the engine's main and the step
// driver's). Kept apart from the settings object so that only a program entry needs a model.
#include <cstdio>

#include "component.hpp"
#include "scheduler.hpp"

int runProgram(int argc, char** argv, ProgramRoad road) {
  printLogo();
  Compound* system = Compound::Create(argc, argv);
  if (system == nullptr) {
    std::fprintf(stderr, "qun: the model built no root compound; nothing to run\n");
    return 1;
  }
  Scheduler scheduler(system, 0, false, 1, 0, 0);
  scheduler.parseCmdFile(argc, argv);
  road(scheduler, system);
  return scheduler.exitStatus();
}

// Program entry: builds the model, reads the command line and runs the selected road.
#include "component.hpp"
#include "engine.hpp"
#include "scheduler.hpp"

namespace {

void road(Scheduler& scheduler, Compound* system) {
  if (scheduler.timedRoad()) {
    runTimedEngine(scheduler, system);
    return;
  }
  scheduler.run();
  delete system;
}

}  // namespace

int main(int argc, char** argv) { return runProgram(argc, argv, road); }

// Program entry: builds the model, reads the command line and runs the selected road.
#include <memory>

#include "clock.hpp"
#include "component.hpp"
#include "engine.hpp"
#include "linux-clock.hpp"
#include "scheduler.hpp"

namespace {

// The timed engine on the clock and with the policy that the command line chose.
void runTimed(Scheduler& scheduler, Compound* root) {
  StandardSemantics semantics;
  EDFScheduler edf_scheduler;
  EDFdeltaScheduler edf_delta_scheduler(QUN::Time(40000));
  EmptyScheduler empty_scheduler;
  LinuxClock linuxClock("linux_clock");
  SimuClock simuClock("simu_clock");
  const bool wallClock = scheduler.runMode() == Scheduler::RUN_REALTIME;
  PlatformClock& platformClock = wallClock ? static_cast<PlatformClock&>(linuxClock)
                                           : static_cast<PlatformClock&>(simuClock);
  // Declared in the order that makes them go engine first, then the model, then the clock.
  std::unique_ptr<LogicalClock> logicalClock(new LogicalClock("logical_clock", platformClock));
  std::unique_ptr<Compound> system(root);
  const unsigned int limit =
      scheduler.simLimit() ? static_cast<unsigned int>(scheduler.maxSimLimit()) : 0;
  const QUN::Time maxDrift(40000);
  std::ostream& simout = *scheduler.simout;

  std::unique_ptr<Executer> engine;
  switch (scheduler.mode()) {
    case Scheduler::CHOICE_INTERACTIVE:
      engine.reset(new InteractiveExecuter(*system, *logicalClock, semantics, empty_scheduler,
                                           scheduler.quiet(), limit, simout, maxDrift));
      break;
    case Scheduler::CHOICE_RANDOM:
      engine.reset(new RandomExecuter(*system, *logicalClock, semantics, empty_scheduler,
                                      scheduler.quiet(), limit, simout, scheduler.randSeed(),
                                      maxDrift));
      break;
    default: {
      Filter& sched = wallClock ? static_cast<Filter&>(edf_delta_scheduler)
                                : static_cast<Filter&>(edf_scheduler);
      engine.reset(new StandardExecuter(*system, *logicalClock, semantics, sched,
                                        scheduler.quiet(), limit, simout, scheduler.randSeed(),
                                        maxDrift));
      break;
    }
  }
  engine->initialize();
  engine->run();
}

void road(Scheduler& scheduler, Compound* system) {
  if (scheduler.timedRoad()) {
    runTimed(scheduler, system);
    return;
  }
  scheduler.run();
  delete system;
}

}  // namespace

int main(int argc, char** argv) { return runProgram(argc, argv, road); }

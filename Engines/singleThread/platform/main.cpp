// Program entry: builds the model, reads the command line and runs the selected road.
#include <cstdio>
#include <cstdlib>

#include "clock.hpp"
#include "component.hpp"
#include "engine.hpp"
#include "linux-clock.hpp"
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

  const bool timed = (scheduler.runMode() == 1 || scheduler.runMode() == 3) &&
                     scheduler.optimizationMode() != 1 && scheduler.optimizationMode() != 2;
  if (timed) {
    StandardSemantics semantics;
    EDFScheduler edf_scheduler;
    EDFdeltaScheduler edf_delta_scheduler(QUN::Time(40000));
    EmptyScheduler empty_scheduler;
    LinuxClock linuxClock("linux_clock");
    SimuClock simuClock("simu_clock");
    PlatformClock& platformClock =
        scheduler.runMode() == 3 ? static_cast<PlatformClock&>(linuxClock)
                                 : static_cast<PlatformClock&>(simuClock);
    LogicalClock* logicalClock = new LogicalClock("logical_clock", platformClock);
    const unsigned int limit =
        scheduler.simLimit() ? static_cast<unsigned int>(scheduler.maxSimLimit()) : 0;
    const QUN::Time maxDrift(40000);

    Executer* engine = nullptr;
    switch (scheduler.mode()) {
      case 1:
        engine = new InteractiveExecuter(*system, *logicalClock, semantics, empty_scheduler,
                                         scheduler.quiet(), limit, *scheduler.simout,
                                         maxDrift);
        break;
      case 2:
        engine = new RandomExecuter(*system, *logicalClock, semantics, empty_scheduler,
                                    scheduler.quiet(), limit, *scheduler.simout,
                                    scheduler.randSeed(), maxDrift);
        break;
      default: {
        Filter& sched = scheduler.runMode() == 3 ? static_cast<Filter&>(edf_delta_scheduler)
                                                 : static_cast<Filter&>(edf_scheduler);
        engine = new StandardExecuter(*system, *logicalClock, semantics, sched,
                                      scheduler.quiet(), limit, *scheduler.simout,
                                      scheduler.randSeed(), maxDrift);
        break;
      }
    }
    engine->initialize();
    engine->run();
    delete engine;
    delete system;
    delete logicalClock;
    return scheduler.exitStatus();
  }

  scheduler.run();
  delete system;
  return scheduler.exitStatus();
}

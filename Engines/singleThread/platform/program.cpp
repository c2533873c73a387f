// The start-up and ending shared by the program entries (the engine's main and the step
// driver's). Kept apart from the settings object so that only a program entry needs a model.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>

#include "component.hpp"
#include "internal/ending-reserve.hpp"
#include "internal/run-ending.hpp"
#include "scheduler.hpp"

namespace explore {

bool openClosedStandardStreams() {
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) outputClosed = true;
    // open gives the lowest free number: this one, as the lower ones are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
  return outputClosed;
}

}  // namespace explore

namespace {

// An allocation failed outside an exploration's own loops (which end with their summary).
void reportOutOfMemory() {
  explore::releaseEndingMemory();
  std::fprintf(stderr, "qun: out of memory\n");
  std::fflush(stderr);
}

}  // namespace

int runProgram(int argc, char** argv, ProgramRoad road) {
  const bool outputClosed = explore::openClosedStandardStreams();
  // A file beyond the size limit fails its write, which is reported, instead of killing the
  // run with its files unfinished.
  std::signal(SIGXFSZ, SIG_IGN);
  // Without the reserve an ending short of memory could not be written: stop before anything.
  if (!explore::reserveEndingMemory()) {
    reportOutOfMemory();
    return Scheduler::ENDED_OUT_OF_MEMORY;
  }
  printLogo();
  Compound* system = nullptr;
  std::unique_ptr<Scheduler> scheduler;
  try {
    system = Compound::Create(argc, argv);
    if (system != nullptr) scheduler.reset(new Scheduler(system, 0, false, 1, 0, 0));
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
    return Scheduler::ENDED_OUT_OF_MEMORY;
  }
  if (system == nullptr) {
    std::fprintf(stderr, "qun: the model built no root compound; nothing to run\n");
    return 1;
  }
  scheduler->mStdoutClosed = outputClosed;
  try {
    scheduler->parseCmdFile(argc, argv);
    road(*scheduler, system);
  } catch (const std::bad_alloc&) {
    // The trace written so far is still flushed and checked by exitStatus.
    reportOutOfMemory();
    scheduler->mEnding = Scheduler::ENDED_OUT_OF_MEMORY;
  }
  return scheduler->exitStatus();
}

// Program entry of the distributed explorer: every process builds the model from the same
// command line; breadth-first exploration runs over all of them, other exploration modes on
// one process only, as the ordinary program runs them.
#include <mpi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "component.hpp"
#include "engine.hpp"
#include "explore-mpi.hpp"
#include "scheduler.hpp"

namespace {

const int TAG_GO = 21;
const int TAG_EXIT = 22;

int rank = 0;
int processes = 1;
// Process 0 reads the command line first; an ending there (the help text, an unknown option, a
// file that cannot be opened) must reach the processes waiting for it.
bool readingCommandLine = false;

void finalizeAtExit() {
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (!initialized || finalized) return;
  if (readingCommandLine && rank == 0) {
    for (int r = 1; r < processes; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, TAG_EXIT, MPI_COMM_WORLD);
  }
  std::fflush(stdout);
  MPI_Finalize();
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &processes);
  std::atexit(finalizeAtExit);
  // As the ordinary program: a file beyond the size limit fails its write instead of killing
  // the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // One console: process 0's.
  if (rank != 0 && std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  printLogo();
  Compound* system = Compound::Create(argc, argv);
  if (system == nullptr) {
    std::fprintf(stderr, "qun: the model built no root compound; nothing to run\n");
    return 1;
  }
  Scheduler scheduler(system, 0, false, 1, 0, 0);
  if (rank == 0) {
    readingCommandLine = true;
    scheduler.parseCmdFile(argc, argv);
    readingCommandLine = false;
    for (int r = 1; r < processes; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, TAG_GO, MPI_COMM_WORLD);
  } else {
    MPI_Status status;
    MPI_Recv(nullptr, 0, MPI_BYTE, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    if (status.MPI_TAG == TAG_EXIT) {
      delete system;
      return 0;
    }
    // The same settings without the files, which process 0 alone writes.
    std::vector<char*> args(argv, argv + argc);
    std::string off = "--disable-output";
    args.push_back(&off[0]);
    args.push_back(nullptr);
    scheduler.parseCmdFile(argc + 1, args.data());
  }

  int status = 0;
  const bool exploring = scheduler.runMode() == Scheduler::RUN_EXPLORE;
  if (exploring && scheduler.traverse() == Scheduler::TRAVERSE_BFS) {
    status = qun::exploreDistributed(scheduler);
    if (exploration_stop_signal != 0 && scheduler.mStopSignal == 0)
      scheduler.mStopSignal = exploration_stop_signal;
  } else if (processes > 1 && (scheduler.traverse() == Scheduler::TRAVERSE_DFS || !exploring)) {
    if (rank == 0) {
      const char* why = exploring ? "qun: depth-first exploration runs on one process only: use "
                                    "--bfs with several processes, or run with one\n"
                        : scheduler.timedRoad()
                            ? "qun: execution runs on one process only: run with one, or use "
                              "--bfs to explore\n"
                            : "qun: the optimised loops run on one process only\n";
      std::fputs(why, stderr);
    }
    status = 1;
  } else if (scheduler.timedRoad()) {
    // One process: as the ordinary program, which hands the model over to the engine.
    runTimedEngine(scheduler, system);
    system = nullptr;
  } else if (rank == 0) {
    // One process, or --explore without a traversal: as the ordinary program.
    scheduler.run();
  }
  delete system;
  const int ending = scheduler.exitStatus();
  return ending != 0 ? ending : status;
}

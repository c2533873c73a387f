// Program entry of the distributed explorer: every process builds the model from the same
// command line; breadth-first exploration runs over all of them, other exploration modes on
// one process only, as the ordinary program runs them.
#include <mpi.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "component.hpp"
#include "engine.hpp"
#include "explore-mpi.hpp"
#include "internal/run-ending.hpp"
#include "level-order.hpp"
#include "scheduler.hpp"
#include "states.hpp"
#include "waiting.hpp"

namespace {

const int TAG_DIGEST = 20;
const int TAG_GO = 21;
const int TAG_EXIT = 22;

int rank = 0;
int processes = 1;
// Process 0 reads the command line and opens the files while the others wait; an ending there
// (the help text, an unknown option, a file that cannot be opened) must reach them, with the
// status they end with: only a refusal is a failure of theirs.
bool startingUp = false;
int othersEndWith = 0;

void sendAll(int tag, int status) {
  for (int r = 1; r < processes; ++r) MPI_Send(&status, 1, MPI_INT, r, tag, MPI_COMM_WORLD);
}

void finalizeAtExit() {
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (!initialized || finalized) return;
  if (startingUp && rank == 0) sendAll(TAG_EXIT, othersEndWith);
  std::fflush(stdout);
  // Process 0 closes the files last: the others wait for it here rather than polling in
  // MPI_Finalize.
  MPI_Request request;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  qun::mpi::waitFor(request);
  MPI_Finalize();
}

// A tree's shape (what each node is, in preorder) and its leaves' texts.
void describeTree(const Node* n, std::string& shape, std::string& text) {
  if (n == nullptr) {
    shape.push_back('Z');
  } else if (n->isLeaf()) {
    const Atomleaf* a = static_cast<const Leaf*>(n)->aleaf;
    shape.push_back(a == nullptr ? 'E' : a->value == nullptr ? 'V' : 'L');
    if (a != nullptr && a->value != nullptr) text.append(a->value).push_back('\0');
  } else {
    const Nonleaf* nl = static_cast<const Nonleaf*>(n);
    shape.append("N").append(std::to_string(nl->numChild)).push_back(',');
    for (int i = 0; i < nl->numChild; ++i) describeTree(nl->children[i], shape, text);
  }
}

// The initial state as the processes compare it; false when its tree cannot travel.
bool initialState(Compound* system, std::string& shape, std::string& text) {
  system->initialize(static_cast<LogicalClock*>(nullptr));
  Node* initial = system->getState();
  const bool plain = qun::mpi::plainTree(initial);
  if (plain) describeTree(initial, shape, text);
  delete initial;
  // The exploration starts afresh from the same state.
  faulty_leaf = nullptr;
  global_error = false;
  global_prune = false;
  return plain;
}

// What the processes of one run must share: the engine, the command line and the model's
// initial state.
uint64_t runDigest(int argc, char** argv, const std::string& shape, const std::string& text) {
  std::vector<std::string> words{explore::engineVersion(), shape, text};
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  return qun::mpi::digestWords(words);
}

// Process 0: every other process's digest against its own; the first that differs, or 0.
int firstDisagreeing(uint64_t mine) {
  int first = 0;
  for (int r = 1; r < processes; ++r) {
    uint64_t theirs = 0;
    qun::mpi::receive(&theirs, 1, MPI_UINT64_T, r, TAG_DIGEST, MPI_COMM_WORLD);
    if (theirs != mine && first == 0) first = r;
  }
  return first;
}

// Process 0, once the options are read: why this run cannot go as asked, or null.
const char* refusal(const Scheduler& s, bool plain) {
  const bool bfs = s.traverse() == Scheduler::TRAVERSE_BFS;
  const bool exploring =
      s.traverse() != Scheduler::TRAVERSE_NONE || s.runMode() == Scheduler::RUN_EXPLORE;
  if (bfs && !plain)
    return "qun: the model's state trees use node classes of its own; they cannot be sent "
           "between processes\n";
  if (processes == 1 || bfs) return nullptr;
  if (exploring && s.traverse() == Scheduler::TRAVERSE_DFS)
    return "qun: depth-first exploration runs on one process only: use --bfs with several "
           "processes, or run with one\n";
  if (exploring) return nullptr;  // --explore alone: as the ordinary program, on process 0
  return s.timedRoad() ? "qun: execution runs on one process only: run with one, or use --bfs "
                         "to explore\n"
                       : "qun: the optimised loops run on one process only\n";
}

}  // namespace

// Process 0, before anything is opened: whether every process runs the same program with the
// same arguments and the run can go as asked. Tells the others; false when it cannot.
bool agreeToGo(Compound* system, Scheduler& scheduler, int argc, char** argv) {
  std::string shape, text;
  bool plain = true;
  startingUp = true;
  scheduler.readOptions(argc, argv);
  if (processes > 1 || scheduler.traverse() == Scheduler::TRAVERSE_BFS)
    plain = initialState(system, shape, text);
  const char* why = nullptr;
  const int other = processes > 1 ? firstDisagreeing(runDigest(argc, argv, shape, text)) : 0;
  std::string disagreement;
  if (other != 0) {
    disagreement = "qun: process " + std::to_string(other) +
                   " does not run the program of process 0 with the same arguments: the "
                   "engine, the command line or the model's initial state differ\n";
    why = disagreement.c_str();
  } else {
    why = refusal(scheduler, plain);
  }
  if (why != nullptr) {
    std::fputs(why, stderr);
    std::fflush(stderr);
    startingUp = false;
    sendAll(TAG_EXIT, 1);
    return false;
  }
  othersEndWith = 1;
  scheduler.applyOptions();
  startingUp = false;
  sendAll(TAG_GO, 0);
  return true;
}

// Any other process: sends its digest and waits for process 0's word. False when the run
// does not go (`status`).
bool toldToGo(Compound* system, Scheduler& scheduler, int argc, char** argv, int& status) {
  std::string shape, text;
  initialState(system, shape, text);
  const uint64_t digest = runDigest(argc, argv, shape, text);
  MPI_Send(&digest, 1, MPI_UINT64_T, 0, TAG_DIGEST, MPI_COMM_WORLD);
  // Process 0 reads the options and opens the files meanwhile (emptying the files of an
  // earlier run can take a while): this process waits without taking its core.
  MPI_Status how;
  MPI_Request request;
  MPI_Irecv(&status, 1, MPI_INT, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &request);
  qun::mpi::waitFor(request, &how);
  if (how.MPI_TAG == TAG_EXIT) return false;
  // The same settings without the files, which process 0 alone writes.
  std::vector<char*> args(argv, argv + argc);
  std::string off = "--disable-output";
  args.push_back(&off[0]);
  args.push_back(nullptr);
  scheduler.parseCmdFile(argc + 1, args.data());
  return true;
}

// With every process on one host, Open MPI's search for a network transport finds none and
// ends with the shared-memory one, after a fifth of a second of looking (more with more
// processes). Told so from the start, it skips the search. Each process also maps the host's
// devices (its topology library reads every PCI device's configuration, slow in a virtual
// machine: a tenth of a second), which only matters to place network traffic: the processors
// and caches are still mapped. What the user chose (`--mca pml`, OMPI_MCA_pml,
// HWLOC_COMPONENTS) stands, and with processes on several hosts nothing is chosen.
void startLightOnOneHost() {
  const char* all = std::getenv("OMPI_COMM_WORLD_SIZE");
  const char* here = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  if (all == nullptr || here == nullptr || std::strcmp(all, here) != 0) return;
  setenv("OMPI_MCA_pml", "ob1", 0);
  setenv("HWLOC_COMPONENTS", "-pci,-linuxio", 0);
}

int main(int argc, char** argv) {
  // Before MPI_Init, which opens descriptors of its own.
  const bool outputClosed = explore::openClosedStandardStreams();
  startLightOnOneHost();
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
  scheduler.mStdoutClosed = outputClosed && rank == 0;
  int status = 1;
  // Nothing is opened nor emptied before every process is known to run the same program with
  // the same arguments and the run is known to go.
  if (rank == 0 ? !agreeToGo(system, scheduler, argc, argv)
                : !toldToGo(system, scheduler, argc, argv, status)) {
    delete system;
    return status;
  }

  status = 0;
  const bool exploring = scheduler.runMode() == Scheduler::RUN_EXPLORE;
  if (exploring && scheduler.traverse() == Scheduler::TRAVERSE_BFS) {
    status = qun::exploreDistributed(scheduler);
    if (exploration_stop_signal != 0 && scheduler.mStopSignal == 0)
      scheduler.mStopSignal = exploration_stop_signal;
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

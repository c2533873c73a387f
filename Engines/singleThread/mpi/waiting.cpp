#include "waiting.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qun {
namespace mpi {

bool waitsInLibrary() {
  static const bool inLibrary = [] {
    const char* wait = std::getenv("QUN_MPI_WAIT");
    return wait != nullptr && std::strcmp(wait, "mpi") == 0;
  }();
  return inLibrary;
}

// It yields for about a millisecond (a yield returns at once when no other process wants the
// core, so quick answers are seen at once), then sleeps 50 to 200 µs between looks.
void idle(unsigned& waited) {
  if (waited < 2000) {
    ++waited;
    sched_yield();
    return;
  }
  const long micros = std::min<long>(200, 50L << std::min(waited++ - 2000, 2u));
  struct timespec ts = {0, micros * 1000};
  nanosleep(&ts, nullptr);
}

void waitFor(MPI_Request& request, MPI_Status* status) {
  if (waitsInLibrary()) {
    MPI_Wait(&request, status);
    return;
  }
  unsigned waited = 0;
  for (int done = 0;;) {
    MPI_Test(&request, &done, status);
    if (done) return;
    idle(waited);
  }
}

void allreduce(const void* in, void* out, int n, MPI_Datatype type, MPI_Op op, MPI_Comm comm) {
  MPI_Request r;
  MPI_Iallreduce(in, out, n, type, op, comm, &r);
  waitFor(r);
}

void allgather(const void* in, void* out, int n, MPI_Datatype type, MPI_Comm comm) {
  MPI_Request r;
  MPI_Iallgather(in, n, type, out, n, type, comm, &r);
  waitFor(r);
}

void broadcast(void* data, int n, MPI_Datatype type, int root, MPI_Comm comm) {
  MPI_Request r;
  MPI_Ibcast(data, n, type, root, comm, &r);
  waitFor(r);
}

void receive(void* data, int n, MPI_Datatype type, int from, int tag, MPI_Comm comm) {
  MPI_Request r;
  MPI_Irecv(data, n, type, from, tag, comm, &r);
  waitFor(r);
}

}  // namespace mpi
}  // namespace qun

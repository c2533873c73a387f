// How a process of the distributed program waits for the others: without taking the core
// from those that work, where there are fewer cores than processes.
#ifndef QUN_MPI_WAITING_HPP
#define QUN_MPI_WAITING_HPP

#include <mpi.h>

namespace qun {
namespace mpi {

// QUN_MPI_WAIT=mpi in the environment: waits are left to the MPI library (which polls,
// unless Open MPI is given mpi_yield_when_idle).
bool waitsInLibrary();
// One pause between two looks; `waited` counts them, from 0 at the start of the wait.
void idle(unsigned& waited);
// Until the request completes.
void waitFor(MPI_Request& request, MPI_Status* status = MPI_STATUS_IGNORE);
// Collectives and a receive, each started and then waited for as above.
void allreduce(const void* in, void* out, int n, MPI_Datatype type, MPI_Op op, MPI_Comm comm);
void allgather(const void* in, void* out, int n, MPI_Datatype type, MPI_Comm comm);
void broadcast(void* data, int n, MPI_Datatype type, int root, MPI_Comm comm);
void receive(void* data, int n, MPI_Datatype type, int from, int tag, MPI_Comm comm);

}  // namespace mpi
}  // namespace qun

#endif

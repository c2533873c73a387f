// Breadth-first exploration over the processes of an MPI job, writing the same four files, byte
// for byte, and the same summary as the single-process breadth-first run.
#ifndef QUN_EXPLORE_MPI_HPP
#define QUN_EXPLORE_MPI_HPP

class Scheduler;

namespace qun {

// Every process calls it, between MPI_Init and MPI_Finalize, with a settings object read from
// the same command line and a model built the same way, whose state trees travel (plainTree);
// only process 0's settings object has the output files open. Returns the process's exit status.
int exploreDistributed(Scheduler& settings);

}  // namespace qun

#endif

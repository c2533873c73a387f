/* N independent counters from 0 to K-1, one atomic option per connector of the engine's
   counters model: inc_i steps counter i while it is below K-1. */
#ifndef N
#define N 3
#endif
#ifndef K
#define K 4
#endif

byte v[N];

active [N] proctype Counter() {
  do
  :: d_step { v[_pid] < K - 1 -> v[_pid]++ }
  od
}

/* Dining philosophers, one atomic option per connector of the engine's philosophers model:
   getL_i (philosopher i takes fork i), getR_i (takes fork i+1), rel_i (puts both back).
   Each process stays at the head of its loop, so its control state adds no states. */
#ifndef N
#define N 12
#endif
#define THINK 0
#define HASLEFT 1
#define EAT 2
#define RIGHT ((_pid + 1) % N)

byte phil[N];
bool taken[N];

active [N] proctype Philosopher() {
  do
  :: d_step { phil[_pid] == THINK && !taken[_pid] -> phil[_pid] = HASLEFT; taken[_pid] = true }
  :: d_step { phil[_pid] == HASLEFT && !taken[RIGHT] -> phil[_pid] = EAT; taken[RIGHT] = true }
  :: d_step { phil[_pid] == EAT && taken[_pid] && taken[RIGHT] ->
              phil[_pid] = THINK; taken[_pid] = false; taken[RIGHT] = false }
  od
}

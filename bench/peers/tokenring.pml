/* Token ring of N stations, one atomic option per connector of the engine's tokenring model:
   req_i, enter_i (only with the token), leave_i, and pass_i, which hands the token from an
   idle station i to station i+1. There is one token, so it is kept as the number of the
   station holding it. */
#ifndef N
#define N 4
#endif
#define IDLE 0
#define WAIT 1
#define CRIT 2
#define NEXT ((_pid + 1) % N)

byte st[N];
byte holder = 0;

active [N] proctype Station() {
  do
  :: d_step { st[_pid] == IDLE -> st[_pid] = WAIT }
  :: d_step { st[_pid] == WAIT && holder == _pid -> st[_pid] = CRIT }
  :: d_step { st[_pid] == CRIT -> st[_pid] = IDLE }
  :: d_step { st[_pid] == IDLE && holder == _pid -> holder = NEXT }
  od
}

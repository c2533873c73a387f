/* Fischer's protocol in discrete time, the way timed exploration on a 1 ms grid sees it: one
   atomic option per connector of the engine's fischer model and a process Time whose one
   option lets one step pass. A clock counts steps up to the first value past its largest
   bound (P = max(A, B) + 1), then one more value that stands for every larger one. */
#ifndef N
#define N 3
#endif
#define A 1
#define B 2
#define P 3
#define IDLE 0
#define REQ 1
#define WAIT 2
#define CS 3
#define ME (_pid + 1)
/* A process that must still write: its deadline is x = A. */
#define MUST(k) (k < N && st[k] == REQ && x[k] >= A)

byte st[N];
byte x[N];
byte id = 0;
byte inside = 0;

active [N] proctype Process() {
  do
  :: d_step { st[_pid] == IDLE && id == 0 -> st[_pid] = REQ; x[_pid] = 0 }
  :: d_step { st[_pid] == REQ && x[_pid] <= A -> st[_pid] = WAIT; id = ME; x[_pid] = 0 }
  :: d_step { st[_pid] == WAIT && x[_pid] >= B && id == ME -> st[_pid] = CS; inside++ }
  :: d_step { st[_pid] == WAIT && x[_pid] >= B && id != ME -> st[_pid] = IDLE }
  :: d_step { st[_pid] == CS -> st[_pid] = IDLE; id = 0; inside-- }
  od
}

active proctype Time() {
  byte k;
  do
  :: d_step {
       !(MUST(0) || MUST(1) || MUST(2) || MUST(3) || MUST(4) || MUST(5) || MUST(6) || MUST(7)) ->
       k = 0;
       do
       :: k < N -> if :: x[k] <= P -> x[k]++ :: else -> skip fi; k++
       :: else -> break
       od;
       k = 0  /* not part of the state that matters */
     }
  od
}

active proctype Observer() {
  do
  :: d_step { inside > 1 -> assert(false) }
  od
}

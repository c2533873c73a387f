/* Sliding-window protocol (go-back-N), one atomic option per connector of the engine's
   slidingwindow model: send, timeout, loseData, garble, recv, deliver, ack, loseAck and take.
   N is the window (and the places of each channel), K the number of messages; sequence
   numbers run modulo N + 1. Places after the last item of a channel hold zeros, as in the
   engine's model, and the loop index and the scratch variable are back at 0 after every
   step, so that they add no states. */
#ifndef N
#define N 2
#endif
#ifndef K
#define K 3
#endif
#define R (N + 1)
#define RECV 0
#define DELIVER 1
#define ACK 2
#define PAYLOAD(n) ((37 * (n) + 11) % 256)
#define CHECKSUM(s, p) ((16 * (s) + 3 * (p) + 7) % 251)
#define INTACT (dchk[0] == CHECKSUM(dseq[0], dpay[0]))

byte base, next;
byte dcount;
byte dseq[N], dpay[N], dchk[N];
byte rphase = RECV, expected, held;
byte acount;
byte aval[N];
byte delivered;
byte i, ahead;

inline dropData() {
  i = 0;
  do
  :: i < N - 1 -> dseq[i] = dseq[i + 1]; dpay[i] = dpay[i + 1]; dchk[i] = dchk[i + 1]; i++
  :: else -> break
  od;
  i = 0;
  dseq[N - 1] = 0; dpay[N - 1] = 0; dchk[N - 1] = 0;
  dcount--
}

inline dropAck() {
  i = 0;
  do
  :: i < N - 1 -> aval[i] = aval[i + 1]; i++
  :: else -> break
  od;
  i = 0;
  aval[N - 1] = 0;
  acount--
}

active proctype Protocol() {
  do
  :: d_step { next < base + N && next < K && dcount < N ->
       dseq[dcount] = next % R; dpay[dcount] = PAYLOAD(next);
       dchk[dcount] = CHECKSUM(next % R, PAYLOAD(next));
       dcount++; next++ }
  :: d_step { next > base -> next = base }
  :: d_step { dcount > 0 -> dropData() }
  :: d_step { dcount > 0 && INTACT -> dpay[0] = (dpay[0] + 128) % 256 }
  :: d_step { dcount > 0 && rphase == RECV ->
       if
       :: INTACT && dseq[0] == expected ->
          held = dpay[0]; expected = (expected + 1) % R; rphase = DELIVER
       :: else -> rphase = ACK
       fi;
       dropData() }
  :: d_step { rphase == DELIVER ->
       assert(held == PAYLOAD(delivered));
       delivered++; held = 0; rphase = ACK }
  :: d_step { rphase == ACK && acount < N -> aval[acount] = expected; acount++; rphase = RECV }
  :: d_step { acount > 0 -> dropAck() }
  :: d_step { acount > 0 ->
       ahead = (aval[0] + R - base % R) % R;
       if
       :: ahead <= next - base -> base = base + ahead
       :: else -> skip
       fi;
       ahead = 0;
       dropAck() }
  od
}

-- Fischer's protocol in discrete time, the way timed exploration on a 1 ms grid sees it: one
-- rule per connector of the engine's fischer model and one rule "delay" that lets one step
-- pass. A clock counts steps up to the first value past its largest bound (P = max(A, B) + 1),
-- then one more value that stands for every larger one.
const N : 3; A : 1; B : 2; P : 3;

type pid : 1 .. N;
     phase : enum { IDLE, REQ, WAIT, CS };
     clk : 0 .. P + 1;

var st : array [pid] of phase;
    x : array [pid] of clk;
    id : 0 .. N;
    inside : 0 .. N;

ruleset i : pid do
  rule "read" st[i] = IDLE & id = 0 ==> begin st[i] := REQ; x[i] := 0; end;
  rule "write" st[i] = REQ & x[i] <= A ==> begin st[i] := WAIT; id := i; x[i] := 0; end;
  rule "enter" st[i] = WAIT & x[i] >= B & id = i ==> begin st[i] := CS; inside := inside + 1; end;
  rule "retry" st[i] = WAIT & x[i] >= B & id != i ==> begin st[i] := IDLE; end;
  rule "leave" st[i] = CS ==> begin st[i] := IDLE; id := 0; inside := inside - 1; end;
end;

-- Time may pass while no process must still write: a write's deadline is x = A.
rule "delay" forall i : pid do !(st[i] = REQ & x[i] >= A) end ==>
begin
  for i : pid do if x[i] <= P then x[i] := x[i] + 1; end; end;
end;

startstate begin
  for i : pid do st[i] := IDLE; x[i] := 0; end;
  id := 0; inside := 0;
end;

invariant "mutual exclusion" inside < 2;

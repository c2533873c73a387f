-- Dining philosophers, one rule per connector of the engine's philosophers model:
-- getL_i (philosopher i takes fork i), getR_i (takes fork i+1), rel_i (puts both back).
const N : 12;

type pid : 0 .. N - 1;
     phase : enum { THINK, HASLEFT, EAT };

var phil : array [pid] of phase;
    taken : array [pid] of boolean;

ruleset i : pid do
  rule "getL" phil[i] = THINK & !taken[i] ==>
  begin phil[i] := HASLEFT; taken[i] := true; end;

  rule "getR" phil[i] = HASLEFT & !taken[(i + 1) % N] ==>
  begin phil[i] := EAT; taken[(i + 1) % N] := true; end;

  rule "rel" phil[i] = EAT & taken[i] & taken[(i + 1) % N] ==>
  begin phil[i] := THINK; taken[i] := false; taken[(i + 1) % N] := false; end;
end;

startstate begin
  for i : pid do phil[i] := THINK; taken[i] := false; end;
end;

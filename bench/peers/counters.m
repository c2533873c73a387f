-- N independent counters from 0 to K-1, one rule per connector of the engine's counters
-- model: inc_i steps counter i while it is below K-1.
const N : 3;
      K : 4;

type cid : 0 .. N - 1;

var v : array [cid] of 0 .. K - 1;

ruleset i : cid do
  rule "inc" v[i] < K - 1 ==> begin v[i] := v[i] + 1; end;
end;

startstate begin
  for i : cid do v[i] := 0; end;
end;

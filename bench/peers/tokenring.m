-- Token ring of N stations, one rule per connector of the engine's tokenring model: req_i,
-- enter_i (only with the token), leave_i, and pass_i, which hands the token from an idle
-- station i to station i+1.
const N : 4;

type sid : 0 .. N - 1;
     phase : enum { IDLE, WAIT, CRIT };

var st : array [sid] of phase;
    tok : array [sid] of boolean;

ruleset i : sid do
  rule "req" st[i] = IDLE ==> begin st[i] := WAIT; end;

  rule "enter" st[i] = WAIT & tok[i] ==> begin st[i] := CRIT; end;

  rule "leave" st[i] = CRIT ==> begin st[i] := IDLE; end;

  rule "pass" st[i] = IDLE & tok[i] & !tok[(i + 1) % N] ==>
  begin tok[i] := false; tok[(i + 1) % N] := true; end;
end;

startstate begin
  for i : sid do st[i] := IDLE; tok[i] := (i = 0); end;
end;

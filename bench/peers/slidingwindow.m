-- Sliding-window protocol (go-back-N), one rule per connector of the engine's slidingwindow
-- model: send, timeout, loseData, garble, recv, deliver, ack, loseAck and take. N is the
-- window (and the places of each channel), K the number of messages; sequence numbers run
-- modulo N + 1. Places after the last item of a channel hold zeros, as in the engine's model.
-- Flipping the top bit of a byte is adding 128 modulo 256.
const N : 2;
      K : 3;
      R : N + 1;

type msg : 0 .. K;
     seqno : 0 .. R - 1;
     octet : 0 .. 255;
     place : 0 .. N - 1;
     fill : 0 .. N;
     phase : enum { RECV, DELIVER, ACK };

var base : msg;
    next : msg;
    dcount : fill;
    dseq : array [place] of seqno;
    dpay : array [place] of octet;
    dchk : array [place] of 0 .. 250;
    rphase : phase;
    expected : seqno;
    held : octet;
    acount : fill;
    aval : array [place] of seqno;
    delivered : msg;
    wrong : boolean;

function payload(n : msg) : octet; begin return (37 * n + 11) % 256; end;

function checksum(s : seqno; p : octet) : 0 .. 250; begin return (16 * s + 3 * p + 7) % 251; end;

procedure dropData();
begin
  for i : place do
    if i < N - 1 then
      dseq[i] := dseq[i + 1]; dpay[i] := dpay[i + 1]; dchk[i] := dchk[i + 1];
    end;
  end;
  dseq[N - 1] := 0; dpay[N - 1] := 0; dchk[N - 1] := 0;
  dcount := dcount - 1;
end;

procedure dropAck();
begin
  for i : place do
    if i < N - 1 then aval[i] := aval[i + 1]; end;
  end;
  aval[N - 1] := 0;
  acount := acount - 1;
end;

rule "send" next < base + N & next < K & dcount < N ==>
begin
  dseq[dcount] := next % R;
  dpay[dcount] := payload(next);
  dchk[dcount] := checksum(next % R, payload(next));
  dcount := dcount + 1;
  next := next + 1;
end;

rule "timeout" next > base ==> begin next := base; end;

rule "loseData" dcount > 0 ==> begin dropData(); end;

rule "garble" dcount > 0 & dchk[0] = checksum(dseq[0], dpay[0]) ==>
begin dpay[0] := (dpay[0] + 128) % 256; end;

rule "recv" dcount > 0 & rphase = RECV ==>
begin
  if dchk[0] = checksum(dseq[0], dpay[0]) & dseq[0] = expected then
    held := dpay[0];
    expected := (expected + 1) % R;
    rphase := DELIVER;
  else
    rphase := ACK;
  end;
  dropData();
end;

rule "deliver" rphase = DELIVER ==>
begin
  if held != payload(delivered) then wrong := true; end;
  delivered := delivered + 1;
  held := 0;
  rphase := ACK;
end;

rule "ack" rphase = ACK & acount < N ==>
begin
  aval[acount] := expected;
  acount := acount + 1;
  rphase := RECV;
end;

rule "loseAck" acount > 0 ==> begin dropAck(); end;

rule "take" acount > 0 ==>
var ahead : 0 .. R - 1;
begin
  ahead := (aval[0] + R - base % R) % R;
  if ahead <= next - base then base := base + ahead; end;
  dropAck();
end;

startstate begin
  base := 0; next := 0;
  dcount := 0; acount := 0;
  for i : place do dseq[i] := 0; dpay[i] := 0; dchk[i] := 0; aval[i] := 0; end;
  rphase := RECV; expected := 0; held := 0;
  delivered := 0; wrong := false;
end;

invariant "delivered in order" !wrong;

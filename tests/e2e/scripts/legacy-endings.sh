#!/usr/bin/env bash
# Whole standard output of the legacy loop with the processor-time line, whose value varies,
# checked by its form: the trace goes to standard output when no --simout is given, and every
# ending (deadlock, step limit, quiet) is followed by exactly one "time : <seconds>" line.
. "$(dirname "$0")/lib.sh" "$@"
logo='QUN mono-threaded engine. Version: Engines: d20101124'
step() { echo "scheduler [l: $1, r: $1] -> [l: $1, r: $1]choose $2 , wait for $3, execute..."; }
inc_a='counters/inc_a/a:inc lazy'
inc_b='counters/inc_b/b:inc lazy'
toggle='top/toggle/lamp:toggle delayable (1ms,3ms)'

check_timed_output() { # name expected-text command...
  local name=$1 expected=$2
  shift 2
  local out
  out=$("$@" 2>&1)
  local last
  last=$(printf '%s\n' "$out" | tail -n 1)
  if ! [[ $last =~ ^time\ :\ [0-9]+\.[0-9]{6}$ ]]; then
    fail "$name: the last line is not the time line: '$last'"
  fi
  local body
  body=$(printf '%s\n' "$out" | sed '$d')
  if [ "$body" != "$expected" ]; then
    fail "$name: unexpected output:"; diff <(printf '%s\n' "$expected") <(printf '%s\n' "$body")
  fi
}

check_timed_output deadlock "$logo
$(step 0ms "$inc_a" 0ms)
$(step 0ms "$inc_b" 0ms)
$(step 0ms "$toggle" 1ms)
scheduler [l: 1ms, r: 1ms] deadlock!" "$bin/browse-step" 1 --seed 2

check_timed_output limit "$logo
$(step 0ms "$inc_b" 0ms)
$(step 0ms "$inc_a" 0ms)" "$bin/browse-step" 1 --limit 2

check_timed_output quiet "$logo
 deadlock!" "$bin/browse-step" --quiet

check_timed_output quiet-limit "$logo" "$bin/browse-step" --quiet --limit 4

# Wall-clock time: the run ends at the deadlock, or earlier when the machine is slow enough for
# the clocks to drift apart; each ending is a line of its own, then the time line.
out=$("$bin/browse-step" --realtime --quiet)
ending=$(printf '%s\n' "$out" | sed -n 2p)
timing=$(printf '%s\n' "$out" | sed -n 3p)
ended='^( deadlock!|miss deadline! \(deadline [^)]*\)|too much drift beetween logical clock and real-time clock! \(drift is [^)]*\))$'
timed='^time : [0-9]+\.[0-9]{6}$'
if [ "$(printf '%s\n' "$out" | sed -n 1p)" != "$logo" ] || [ "$(printf '%s\n' "$out" | wc -l)" != 3 ] ||
   ! [[ $ending =~ $ended ]] || ! [[ $timing =~ $timed ]]; then
  fail "realtime: unexpected output:"; echo "$out"
fi
finish

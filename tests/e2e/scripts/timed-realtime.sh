#!/usr/bin/env bash
# Short wall-clock runs of the timed engine. Dates depend on the machine, so only the shape of
# each line is checked, and which optional part a line may carry: the catch-up part only when
# time was allowed to pass, the platform part only when a step was due at once.
#   timed-realtime.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
logo='QUN mono-threaded engine. Version: Engines: d20101124'
t='[0-9]+ms'

# run NAME ARGS...: output of the model in $work/NAME.out
run() {
  local name=$1; shift
  timeout 60 "$bin/$@" < /dev/null > "$work/$name.out" 2> "$work/$name.err"
  [ $? = 0 ] || fail "$name: exit status not 0"
  [ -s "$work/$name.err" ] && fail "$name: unexpected standard error: $(cat "$work/$name.err")"
  [ "$(head -n 1 "$work/$name.out")" = "$logo" ] || fail "$name: no logo line"
}

# expect NAME LINE_NUMBER REGEX
expect() {
  local line
  line=$(sed -n "$2p" "$work/$1.out")
  [[ $line =~ $3 ]] || fail "$1: line $2 is '$line', expected /$3/"
}

lines() { [ "$(wc -l < "$work/$1.out")" = "$2" ] || { fail "$1: expected $2 lines, got:"; cat "$work/$1.out"; }; }

# A producer/consumer for eight steps: every line has the trace shape.
run prodcons prodcons --realtime --limit 8
lines prodcons 10
step="^scheduler \[$t(-> $t| \(platform=$t\))?\] (, wait for $t, )?(top/[a-z]+/[^ ]+|W:tick) .+$"
for n in 2 3 4 5 6 7 8 9; do expect prodcons $n "$step"; done
expect prodcons 10 '^Execution limit size \(8\) reached!$'
# Due now: the consumer takes an item at once, so its lines never catch up and never wait.
grep 'C:get' "$work/prodcons.out" | grep -q -e '-> ' -e 'wait for' &&
  fail "prodcons: an eager step caught up or waited"
# The producer can wait, so its lines never carry the platform part.
grep 'P:put' "$work/prodcons.out" | grep -q 'platform=' &&
  fail "prodcons: a delayable step shows the platform time"
grep -q -e '-> .*platform=' -e 'platform=.*-> ' "$work/prodcons.out" &&
  fail "prodcons: a line has both the catch-up and the platform part"
# The first step's date is found at the very start of the run (a slow start may catch up a
# few milliseconds, never past the window).
expect prodcons 2 "^scheduler \[0ms(-> [0-7]ms)?\] , wait for 8ms, top/put/P:put\|B:in delayable \(8ms,10ms\)$"

# A step that takes 5 ms of a 3 ms window: the next step finds the deadline passed.
run urgency overrun 0 --realtime
lines urgency 3
expect urgency 2 '^scheduler \[0ms(-> [0-2]ms)?\] top/run/A:work delayable \(0ms,3ms\)$'
expect urgency 3 "^scheduler \[[0-2]ms-> ([5-9]|[1-9][0-9]+)ms\] urgency violated! \(at least one transition is urgent at 3ms\)$"

# The same window, lazy: nothing is left to do, and the engine says so.
run nochoice overrun 1 --realtime
lines nochoice 3
expect nochoice 3 "^scheduler \[[0-2]ms-> ([5-9]|[1-9][0-9]+)ms\] Interactions computation error: deadlock found that does not exist! \(there is an engine bug\)$"

# That message is written even in quiet mode, on a line of its own; the others are not.
run nochoice-quiet overrun 1 --realtime --quiet
lines nochoice-quiet 2
expect nochoice-quiet 2 '^Interactions computation error: deadlock found that does not exist! \(there is an engine bug\)$'
run urgency-quiet overrun 0 --realtime --quiet
lines urgency-quiet 1

# An eager step that takes 50 ms: the wall clock runs too far ahead of the logical clock.
run drift overrun 2 --realtime
lines drift 3
expect drift 2 '^scheduler \[0ms( \(platform=[0-9]+ms\))?\] top/run/A:work eager \(0ms,_\)$'
expect drift 3 "^scheduler \[0ms \(platform=([5-9][0-9]|[1-9][0-9]{2,})ms\)\] too much drift beetween logical clock and real-time clock! \(drift is ([5-9][0-9]|[1-9][0-9]{2,})ms\)$"

finish

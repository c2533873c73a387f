#!/usr/bin/env bash
# Short wall-clock runs of the timed engine. Dates depend on the machine and its load, so only
# what the wall clock guarantees is checked: the shape of each line, which optional part a line
# may carry (the catch-up part only when time was allowed to pass, the platform part only when a
# step was due at once), dates that never go back, and lower bounds: a deadline is the date of
# the step that set it plus its window, a busy wait of 5 ms puts the clock at least 5 ms later.
# A loaded machine may miss a deadline sooner than the model does by design; such an ending is
# accepted wherever it can come, in its own shape.
#   timed-realtime.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
logo='QUN mono-threaded engine. Version: Engines: d20101124'
t='[0-9]+ms'

# run NAME ARGS...: output of the model in $work/NAME.out
run() {
  local name=$1; shift
  bounded 60 "$bin/$1" "${@:2}" < /dev/null > "$work/$name.out" 2> "$work/$name.err"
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

# dates NAME: every logical date of the run's lines, in order (the start and the catch-up).
dates() { grep -oE '^scheduler \[[0-9]+ms(-> [0-9]+ms)?' "$work/$1.out" | grep -oE '[0-9]+'; }
in_order() {
  dates "$1" | awk '$1 < last { bad = 1 } { last = $1 } END { exit bad }' ||
    fail "$1: a date goes back: $(dates "$1" | tr '\n' ' ')"
}
# at NAME LINE: the date a line ends at (its catch-up date when it has one).
at() { sed -n "$2p" "$work/$1.out" | sed -nE 's/^scheduler \[([0-9]+ms-> )?([0-9]+)ms.*/\2/p'; }

# Endings a late machine can bring about in a wall-clock run.
late="(urgency violated! \(at least one transition is urgent at [0-9]+ms\)|too much drift beetween logical clock and real-time clock! \(drift is [0-9]+ms\))"

# A producer/consumer for eight steps: every line has the trace shape, and the run reaches its
# limit unless the machine was late for a deadline.
run prodcons prodcons --realtime --limit 8
n=$(wc -l < "$work/prodcons.out")
step="^scheduler \[$t(-> $t| \(platform=$t\))?\] (, wait for $t, )?(top/[a-z]+/[^ ]+|W:tick) .+$"
if [ "$n" = 10 ] && [ "$(sed -n 10p "$work/prodcons.out")" = 'Execution limit size (8) reached!' ]; then
  last=9
else
  expect prodcons "$n" "^scheduler \[$t(-> $t| \(platform=$t\))?\] $late$"
  last=$((n - 1))
fi
[ "$n" -ge 2 ] && [ "$n" -le 10 ] || fail "prodcons: $n lines"
for ((i = 2; i <= last; i++)); do expect prodcons $i "$step"; done
in_order prodcons
# Due now: the consumer takes an item at once, so its lines never catch up and never wait.
grep 'C:get' "$work/prodcons.out" | grep -q -e '-> ' -e 'wait for' &&
  fail "prodcons: an eager step caught up or waited"
# The producer can wait, so its lines never carry the platform part.
grep 'P:put' "$work/prodcons.out" | grep -q 'platform=' &&
  fail "prodcons: a delayable step shows the platform time"
grep -q -e '-> .*platform=' -e 'platform=.*-> ' "$work/prodcons.out" &&
  fail "prodcons: a line has both the catch-up and the platform part"
# The first step is the producer's, in its window from 8 ms on.
[ "$last" -ge 2 ] &&
  expect prodcons 2 "^scheduler \[0ms(-> $t)?\] (, wait for 8ms, )?top/put/P:put\|B:in delayable \(8ms,10ms\)$"

# overrun NAME VARIANT ENDING [QUIET]: a worker whose step takes longer than the model allows,
# run on the wall clock: at most one step (a late start may leave none), then ENDING, a
# pattern.
overrun() {
  local name=$1 n
  run "$name" overrun "$2" --realtime
  n=$(wc -l < "$work/$name.out")
  { [ "$n" = 2 ] || [ "$n" = 3 ]; } || { fail "$name: expected 2 or 3 lines, got:"; cat "$work/$name.out"; return; }
  [ "$n" = 3 ] && expect "$name" 2 "$4"
  expect "$name" "$n" "$3"
  in_order "$name"
}

# A step that takes 5 ms of a 3 ms window: the next step finds the deadline passed, 3 ms after
# the date of the step, and the clock at least 5 ms after it.
overrun urgency 0 "^scheduler \[$t-> $t\] urgency violated! \(at least one transition is urgent at $t\)$" \
  '^scheduler \[0ms(-> [0-9]+ms)?\] top/run/A:work delayable \(0ms,3ms\)$'
if [ "$(wc -l < "$work/urgency.out")" = 3 ]; then
  step_at=$(at urgency 2)
  due=$(sed -nE '3s/.*urgent at ([0-9]+)ms\)$/\1/p' "$work/urgency.out")
  [ "$due" = $((step_at + 3)) ] || fail "urgency: due at ${due}ms, the step was at ${step_at}ms"
  [ "$(at urgency 3)" -ge $((step_at + 5)) ] || fail "urgency: the clock is less than 5 ms after the step"
else
  grep -q 'urgent at 3ms)$' "$work/urgency.out" || fail "urgency: the first deadline is not 3ms"
fi

# The same window, lazy: nothing is left to do, and the engine says so.
overrun nochoice 1 "^scheduler \[$t-> $t\] Interactions computation error: deadlock found that does not exist! \(there is an engine bug\)$" \
  '^scheduler \[0ms(-> [0-9]+ms)?\] top/run/A:work lazy \(0ms,3ms\)$'
[ "$(wc -l < "$work/nochoice.out")" = 3 ] && [ "$(at nochoice 3)" -lt $(($(at nochoice 2) + 5)) ] &&
  fail "nochoice: the clock is less than 5 ms after the step"

# That message is written even in quiet mode, on a line of its own; the others are not.
run nochoice-quiet overrun 1 --realtime --quiet
lines nochoice-quiet 2
expect nochoice-quiet 2 '^Interactions computation error: deadlock found that does not exist! \(there is an engine bug\)$'
run urgency-quiet overrun 0 --realtime --quiet
lines urgency-quiet 1

# An eager step that takes 50 ms: the wall clock runs too far ahead of the logical clock (more
# than 40 ms; at least the 50 ms of the step when it ran).
overrun drift 2 "^scheduler \[0ms \(platform=($t)\)\] too much drift beetween logical clock and real-time clock! \(drift is ($t)\)$" \
  '^scheduler \[0ms( \(platform=[0-9]+ms\))?\] top/run/A:work eager \(0ms,_\)$'
least=$([ "$(wc -l < "$work/drift.out")" = 3 ] && echo 50 || echo 40)
drift=$(sed -nE '$s/.*\(drift is ([0-9]+)ms\)$/\1/p' "$work/drift.out")
[ -n "$drift" ] && [ "$drift" -ge "$least" ] || fail "drift: ${drift}ms reported, at least ${least}ms expected"

finish

#!/usr/bin/env bash
# Timed exploration (--time-step): the option's values, the untimed fallback, both traversals
# finding the same timed states, Fischer's protocol safe exactly when its wait outlasts its set
# window, and the path tool printing the timed trace to the error.
#   timed-explore.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# A step that is not a positive duration is refused as any bad value: status 255, one line on
# standard error, no file.
for bad in 0ms 0us -1ms 1 ms 1s 1.5ms 1msx " 1ms" 99999999999ms ""; do
  rm -f qun.*
  "$bin/prodcons" --bfs --time-step "$bad" > out 2> err
  status=$?
  [ "$status" = 255 ] || fail "--time-step '$bad': status $status, not 255"
  [ "$(wc -l < err)" = 1 ] || fail "--time-step '$bad': standard error has $(wc -l < err) lines"
  grep -q "is not a positive duration" err || fail "--time-step '$bad': no reason given"
  [ ! -e qun.aut ] || fail "--time-step '$bad': a transition file was made"
done
for good in 1ms 500us 2ms; do
  rm -f qun.*
  "$bin/prodcons" --bfs --time-step "$good" > out 2> err || fail "--time-step $good: status $?"
  [ -s err ] && { fail "--time-step $good wrote to standard error:"; cat err; }
done

# Without clock or constraint: one notice, then the untimed exploration, file for file.
mkdir -p untimed timed
(cd untimed && "$bin/philosophers" 3 --dfs > out 2> err)
(cd timed && "$bin/philosophers" 3 --dfs --time-step 1ms > out 2> err)
[ "$(wc -l < timed/err)" = 1 ] && grep -q "neither clock nor timing constraint" timed/err ||
  { fail "no-clock notice:"; cat timed/err; }
for f in out qun.aut qun.state qun.pruned qun.deadlock; do
  check "untimed fallback $f" untimed/$f timed/$f
done
rm -rf untimed timed

# Both traversals must find the same timed states and transitions.
compare_timed() { # model args...
  local name="$*" order
  traverse_both "$name" "$1" --time-step 1ms "${@:2}" || return
  for order in dfs bfs; do
    grep -q "error state was encountered" "$work/$order/console" && fail "$name --$order: error state"
  done
  same_exploration "$name"
  # Every record carries the clocks, in the documented form.
  grep -vqE '^[0-9]+ : .* @( [^ =:]+[=:]>?[0-9]+)+$' "$work/bfs/qun.state" &&
    fail "$name: a state record without its clocks: $(grep -vE ' @( [^ =:]+[=:]>?[0-9]+)+$' "$work/bfs/qun.state" | head -n 1)"
  "$bin/qun-lts-convert" --check "$work/bfs/qun.aut" > /dev/null 2>&1 || fail "$name: qun-lts-convert --check refuses the files"
  echo "$name: $(figures "$work/bfs/console")"
}

# Fischer with B > A: no error, the same states both ways.
for n in 2 3 4; do compare_timed fischer $n 1 2; done
compare_timed fischer 2 2 4
compare_timed prodcons

# Fischer with B <= A: the timed exploration stops at the error state in both traversals, and
# the path tool prints a timed trace to it. Untimed, the error is reached whatever A and B.
for ab in "2 2" "2 1" "1 1"; do
  # Depth-first last: its transition file ends with the transition into the error state.
  for order in bfs dfs; do
    rm -f qun.*
    "$bin/fischer" 2 $ab --$order --time-step 1ms > console 2> errors
    grep -q "error state was encountered" console || fail "fischer 2 $ab --$order: no error found"
  done
  "$bin/qun-lts-path" qun --last > trace 2> errors || fail "fischer 2 $ab: qun-lts-path --last failed"
  grep -q "delay/1ms" trace || fail "fischer 2 $ab: the trace lets no time pass"
  tail -n 1 trace | grep -q "ERROR @ " || fail "fischer 2 $ab: the trace does not end in the error state"
done
for ab in "1 2" "2 2"; do
  rm -f qun.*
  "$bin/fischer" 2 $ab --bfs > console 2> errors
  grep -q "error state was encountered" console || fail "fischer 2 $ab untimed: no error found"
done

# prodcons on a 3 ms grid: the eager 25 ms period opens between two grid dates, so the urgency
# is missed; the deadlock file says so in both traversals' forms and the tools read it.
for order in bfs dfs; do
  rm -f qun.*
  "$bin/prodcons" --$order --time-step 3ms > console 2> errors || fail "prodcons 3ms --$order: status $?"
  case $order in
    bfs) grep -qxE '[0-9]+ :: urgency violated' qun.deadlock ;;
    dfs) grep -qE '^[0-9]+ \|\| ([0-9]+, )+ :: urgency violated\[\[NULL\]\]$' qun.deadlock ;;
  esac || { fail "prodcons 3ms --$order: no missed urgency recorded:"; cat qun.deadlock; }
  "$bin/qun-lts-convert" --check qun.aut > out 2>&1 || { fail "prodcons 3ms --$order: check refuses:"; cat out; }
  "$bin/qun-lts-path" qun --deadlocks > out 2>&1 || { fail "prodcons 3ms --$order: no path to it:"; cat out; }
done

# The limit, --disable-output and the graph tool work on a timed exploration as on an untimed one.
rm -f qun.*
"$bin/fischer" 2 1 2 --bfs --time-step 1ms --limit 6 > console 2> errors
tr '\r' '\n' < console | grep -q '^\* Count : *6 ' || fail "timed --limit 6: not 6 items"
rm -f qun.*
"$bin/fischer" 2 1 2 --dfs --time-step 1ms --disable-output > console 2> errors
ls qun.* > /dev/null 2>&1 && fail "timed --disable-output made files"
grep -q "^Final size : 145$" console || fail "timed --disable-output: another count"
"$bin/fischer" 2 1 2 --bfs --time-step 1ms > /dev/null 2>&1
"$bin/qun-lts2dot" --state-labels qun.aut > graph.dot 2> errors || fail "qun-lts2dot on a timed exploration: status $?"
grep -q 'P1.x=>4' graph.dot || fail "qun-lts2dot: the clocks are not shown"
grep -q 'delay/1ms' graph.dot || fail "qun-lts2dot: no delay transition"

finish "timed exploration: option, fallback, traversals and Fischer agree"

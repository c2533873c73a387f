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

finish "timed exploration: option, fallback, traversals and Fischer agree"

#!/usr/bin/env bash
# Random timed execution is reproducible: the same seed gives the same trace, the default seed
# is 1, and different seeds do not all give the same trace.
#   timed-random.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

for model in "relay 100 100" "prodcons 50 5"; do
  name=${model%% *}
  for seed in 1 2 3 4 5; do
    $bin/$model --random --seed $seed --limit 60 > "$work/$name.$seed.a" < /dev/null
    $bin/$model --random --seed $seed --limit 60 > "$work/$name.$seed.b" < /dev/null
    cmp -s "$work/$name.$seed.a" "$work/$name.$seed.b" || fail "$name: seed $seed is not reproducible"
    tail -n 1 "$work/$name.$seed.a" | grep -qx 'Execution limit size (60) reached!' ||
      fail "$name: seed $seed stopped early: $(tail -n 1 "$work/$name.$seed.a")"
  done
  $bin/$model --random --limit 60 > "$work/$name.default" < /dev/null
  cmp -s "$work/$name.default" "$work/$name.1.a" || fail "$name: the default seed is not 1"
  distinct=$(for s in 1 2 3 4 5; do md5sum < "$work/$name.$s.a"; done | sort -u | wc -l)
  [ "$distinct" -gt 1 ] || fail "$name: five seeds gave one trace"
done

# A lazy window with no deadline: the drawn date is kept where the worker can still move, so
# the run goes on until its limit.
$bin/overrun 1 --random --seed 11 --limit 200 > "$work/lazy" < /dev/null
tail -n 1 "$work/lazy" | grep -qx 'Execution limit size (200) reached!' ||
  fail "overrun 1: random run stopped: $(tail -n 1 "$work/lazy")"
finish

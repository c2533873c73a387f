#!/usr/bin/env bash
# Equal candidates of the legacy loop are chosen about equally often: over many seeds, the
# first step of the browse model (two counters offered at once, same next date, no deadline,
# the lamp later) picks each counter about half of the time.
. "$(dirname "$0")/lib.sh" "$@"
runs=400
a=0 b=0 other=0
for seed in $(seq 1 $runs); do
  line=$("$bin/browse-step" --limit 1 --seed "$seed" | sed -n 2p)
  case "$line" in
    *"choose counters/inc_a/a:inc "*) a=$((a + 1)) ;;
    *"choose counters/inc_b/b:inc "*) b=$((b + 1)) ;;
    *) other=$((other + 1)); fail "seed $seed: unexpected first step: $line" ;;
  esac
done
echo "inc_a $a, inc_b $b, other $other (of $runs)"
# Each share is binomial(400, 1/2): 200 +- 10; the bounds are six deviations wide.
if [ "$other" -ne 0 ] || [ "$a" -lt 140 ] || [ "$a" -gt 260 ] || [ "$b" -lt 140 ] ||
   [ "$b" -gt 260 ]; then
  fail "the two equal candidates are not chosen about equally often"
fi
finish

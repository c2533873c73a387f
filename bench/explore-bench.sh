#!/usr/bin/env bash
# Exploration speed and memory: explores philosophers and counters in both traversals and
# prints states per second, transitions per second and peak memory per stored state.
#   bench/explore-bench.sh [BIN_DIR]     (default: build/bin; use a Release build)
# Each run writes its four files into a scratch folder. Memory per state is the peak resident
# size above that of a two-state model, divided by the number of states found.
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
for exe in philosophers counters pingpong; do
  [ -x "$bin/$exe" ] || { echo "no $bin/$exe: build the models first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "seconds peak-kilobytes states transitions" for one run.
measure() {
  (cd "$work" && rm -f qun.* &&
   /usr/bin/time -f "%e %M" -o "$work/time" "$bin/$1" "${@:2}" > "$work/console")
  local states trans
  states=$(tr '\r' '\n' < "$work/console" | awk '/^Final size/ { print $4 }')
  trans=$(head -n 1 "$work/qun.aut" | sed 's/^des(0, \([0-9]*\), .*/\1/')
  echo "$(cat "$work/time") $states $trans"
}

read -r _ base _ _ < <(measure pingpong --dfs)
printf '%-18s %-4s %9s %10s %8s %12s %14s %12s\n' model order states transitions seconds \
  states/s transitions/s bytes/state
run() { # label order exe args...
  local label=$1 order=$2
  shift 2
  read -r secs kb states trans < <(measure "$@" --"$order")
  awk -v l="$label" -v o="$order" -v s="$states" -v t="$trans" -v e="$secs" -v kb="$kb" \
      -v base="$base" 'BEGIN {
        e = (e > 0) ? e : 0.01
        printf "%-18s %-4s %9d %10d %8.2f %12.0f %14.0f %12.0f\n", l, o, s, t, e, s / e, t / e,
               (kb - base) * 1024 / s }'
}

for order in dfs bfs; do
  run "philosophers 12" $order philosophers 12
  run "counters 6x8" $order counters 6 8
done

#!/usr/bin/env bash
# Whole-process throughput of the two optimised loops: philosophers with 50 components, and
# token rings of 50 to 6,400 stations, flat (tokenring) and three levels deep (ringtree, built
# with the benchmarks), run for a fixed number of steps, with the trace written to a file and
# with --quiet. Reports executed steps per second (wall clock, start-up included).
#   bench/opt-loops.sh [BIN_DIR] [STEPS] [SIZES]
# BIN_DIR defaults to build/bin; build it as Release with -DQUN_BUILD_BENCH=ON for meaningful
# figures. SIZES defaults to "50 100 200 400 1600 6400".
# Both loops drive every philosopher to its left fork at once, so philosophers deadlock after
# 50 steps whatever the limit; that case is repeated (at most 100 runs) and its figure is
# dominated by process start-up.
set -eu
bin=${1:-build/bin}
steps=${2:-100000}
sizes=${3:-50 100 200 400 1600 6400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for model in philosophers tokenring ringtree; do
  [ -x "$bin/$model" ] || { echo "missing $bin/$model (build the models and benchmarks first)" >&2; exit 1; }
done

now() { date +%s%N; }

# run MODEL SIZE LOOP MODE: prints one result line. MODE is "trace" or "quiet".
run() {
  local model=$1 size=$2 loop=$3 mode=$4
  local done_steps=0 runs=0 start end per_run
  local args=("$size" "$loop" --limit "$steps")
  # One traced run tells how many steps a run really executes.
  "$bin/$model" "${args[@]}" --simout "$work/trace" > /dev/null
  per_run=$(grep '^scheduler : ' "$work/trace" | grep -cvx 'scheduler : deadlock' || true)
  [ "$per_run" -gt 0 ] || { printf '%-13s %5s %-6s %-6s no step executed\n' "$model" "$size" "$loop" "$mode"; return; }
  start=$(now)
  while [ "$done_steps" -lt "$steps" ] && [ "$runs" -lt 100 ]; do
    if [ "$mode" = quiet ]; then
      "$bin/$model" "${args[@]}" --quiet > /dev/null
    else
      "$bin/$model" "${args[@]}" --simout "$work/trace" > /dev/null
    fi
    done_steps=$((done_steps + per_run))
    runs=$((runs + 1))
  done
  end=$(now)
  local ns=$((end - start))
  [ "$ns" -gt 0 ] || ns=1
  printf '%-13s %5s %-6s %-6s %9d steps in %4d run(s) %8.3f s %12.0f steps/s\n' "$model" "$size" \
    "$loop" "$mode" "$done_steps" "$runs" "$(echo "$ns / 1000000000" | bc -l)" \
    "$(echo "$done_steps * 1000000000 / $ns" | bc -l)"
}

echo "optimised loops, $steps steps per configuration"
for loop in --opt1 --opt2; do
  for mode in trace quiet; do run philosophers 50 "$loop" "$mode"; done
done
for model in tokenring ringtree; do
  for size in $sizes; do
    for loop in --opt1 --opt2; do
      for mode in trace quiet; do run "$model" "$size" "$loop" "$mode"; done
    done
  done
done

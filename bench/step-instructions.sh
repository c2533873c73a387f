#!/usr/bin/env bash
# Instructions per step (valgrind --tool=callgrind, stable on a loaded machine) of the timed
# engine and the two optimised loops on token rings, flat (tokenring) and three levels deep
# (ringtree, built with the benchmarks). Each configuration runs twice, for S and 2 S steps
# with S = 12 N + 2000 (past the start, where every station asks at once, and past the first
# rounds of the token, which create the interactions in the table), and the difference is
# divided by S: set-up, the first activation and the start are left out. STEPS_PER_STATION in
# the environment changes the 12.
#   bench/step-instructions.sh [BIN_DIR] [SIZES] [LOOPS]
# BIN_DIR defaults to build/bin (a Release build with -DQUN_BUILD_BENCH=ON); SIZES to "50 400";
# LOOPS to "timed --opt1 --opt2".
set -eu
bin=${1:-build/bin}
sizes=${2:-50 400}
loops=${3:-timed --opt1 --opt2}
command -v valgrind > /dev/null || { echo "needs valgrind" >&2; exit 1; }

# Instructions of one run.
count() { # exe args...
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null < /dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

printf '%-10s %5s %-6s %14s\n' model size loop "instr/step"
for model in tokenring ringtree; do
  for size in $sizes; do
    steps=$((${STEPS_PER_STATION:-12} * size + 2000))
    for loop in $loops; do
      opt=()
      [ "$loop" = timed ] || opt=("$loop")
      a=$(count "$bin/$model" "$size" "${opt[@]}" --quiet --limit "$steps")
      b=$(count "$bin/$model" "$size" "${opt[@]}" --quiet --limit $((2 * steps)))
      printf '%-10s %5s %-6s %14.0f\n' "$model" "$size" "$loop" "$(echo "($b - $a) / $steps" | bc -l)"
    done
  done
done

#!/usr/bin/env bash
# Building and tearing down a large model: philosophers N --limit 1 (2N atoms, 3N connectors,
# 3N interactions), a single timed step, so that the run is the model's construction, one
# activation and its destruction. Prints, per N, the median wall time and peak memory of RUNS
# whole-process runs; a cost per atom that stays flat shows that construction is linear.
#   bench/model-size.sh [BIN_DIR] [RUNS] [N...]
# BIN_DIR defaults to build/bin; build it as Release or RelWithDebInfo for meaningful figures.
# The default sizes go up to 10^6 atoms, which takes about 2 GB.
set -eu
bin=${1:-build/bin}
runs=${2:-3}
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000 250000 500000)
[ -x "$bin/philosophers" ] || { echo "missing $bin/philosophers (build the models first)" >&2; exit 1; }
command -v /usr/bin/time > /dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median FILE: the middle line of the sorted numbers in FILE.
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '| atoms | N | wall (s) | peak (MB) | µs per atom |\n|---:|---:|---:|---:|---:|\n'
for n in "${sizes[@]}"; do
  : > "$work/wall"
  : > "$work/peak"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/one" "$bin/philosophers" "$n" --limit 1 > /dev/null
    read -r wall peak < "$work/one"
    echo "$wall" >> "$work/wall"
    echo "$peak" >> "$work/peak"
  done
  wall=$(median "$work/wall")
  peak=$(median "$work/peak")
  awk -v n="$n" -v w="$wall" -v p="$peak" \
    'BEGIN { printf "| %d | %d | %.2f | %.0f | %.2f |\n", 2 * n, n, w, p / 1024, w * 1e6 / (2 * n) }'
done

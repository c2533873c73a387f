#!/usr/bin/env bash
# Timed exploration of Fischer's protocol against discrete-time encodings of it in rumur (one
# thread) and SPIN (exhaustive, one process, no partial-order reduction), in one run: checks
# that the three count the same states and transitions, and prints per tool the states, the
# transitions, the wall time and peak memory (medians of R runs), the states per second and our
# ratio to each peer. Not part of the test suite.
#
#   bench/timed-peers.sh [--bin DIR] [--base DIR] [--repeat R] [--n "5 6"]
#
#   --bin DIR   folder of our model executables (default: a Release build in build-compare)
#   --base DIR  folder of another build's executables, measured in the same run ("before" rows)
#   --repeat R  runs per measurement (default 3)
#   --n LIST    process counts (default "5 6"); A = 1, B = 2, a 1 ms grid
#
# Peer models: bench/peers/fischer.m and fischer.pml (a clock is a counter that stops one past
# its largest bound plus one, the delay one rule guarded by the write deadline).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=""
base=""
repeat=3
sizes="5 6"
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --n) sizes=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "timed-peers: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for tool in spin rumur cc /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "timed-peers: $tool is missing" >&2; exit 2; }
done
if [ -z "$bin" ]; then
  cmake -S "$root" -B "$root/build-compare" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-compare" -j6 --target fischer >/dev/null
  bin=$root/build-compare/bin
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median wall seconds and peak KB of R runs of a command in the current folder.
measure() {
  local r
  for r in $(seq 1 "$repeat"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/console" 2>&1
    cat "$work/time"
  done | sort -n | awk '{ t[NR] = $1; m[NR] = $2 } END { k = int((NR + 1) / 2); print t[k], m[k] }'
}

printf "| N | tool | states | transitions | time (s) | peak (MB) | states/s | vs rumur | vs SPIN |\n"
printf "|---|---|---|---|---|---|---|---|---|\n"
for n in $sizes; do
  declare -A sps=() line=()
  ours=()
  for build in "$bin" ${base:+"$base"}; do
    tag=""
    [ "$build" = "$bin" ] || tag=" before"
    for order in bfs dfs; do
      key="qun-$order$tag"
      read -r secs kb < <(measure "$build/fischer" "$n" 1 2 --$order --time-step 1ms --disable-output)
      states=$(tr '\r' '\n' < "$work/console" | awk '/^Final size/ { print $4 }')
      rm -f qun.*
      "$build/fischer" "$n" 1 2 --$order --time-step 1ms -o "$work/run" > /dev/null 2>&1
      trans=$(head -n 1 "$work/run.aut" | sed -E 's/des\(0, ([0-9]+), .*/\1/')
      sps[$key]=$(awk -v s="$states" -v t="$secs" 'BEGIN { printf "%.0f", (t > 0 ? s / t : 0) }')
      line[$key]="| $n | qun --$order$tag | $states | $trans | $secs | $((kb / 1024)) | ${sps[$key]}"
      ours+=("$key")
      if [ -z "$tag" ]; then
        ours_states=$states ours_trans=$trans
      elif [ "$states $trans" != "$ours_states $ours_trans" ]; then
        echo "MISMATCH: the base build counts $states states, $trans transitions" >&2
      fi
    done
  done
  mkdir -p "$work/rumur"
  sed "s/^const N : [0-9]*;/const N : $n;/" "$here/peers/fischer.m" > "$work/rumur/model.m"
  rumur --threads 1 --deadlock-detection off --output "$work/rumur/model.c" "$work/rumur/model.m" >/dev/null 2>&1
  cc -std=c11 -O3 -o "$work/rumur/model" "$work/rumur/model.c" -lpthread
  read -r secs kb < <(measure "$work/rumur/model")
  read -r rs rt < <(grep -E '^[[:space:]]*[0-9]+ states, [0-9]+ rules fired' "$work/console" | awk '{ print $1, $3 }')
  [ "$rs $rt" = "$ours_states $ours_trans" ] || echo "MISMATCH: rumur counts $rs states, $rt transitions" >&2
  sps[rumur]=$(awk -v s="$rs" -v t="$secs" 'BEGIN { printf "%.0f", (t > 0 ? s / t : 0) }')
  line[rumur]="| $n | rumur | $rs | $rt | $secs | $((kb / 1024)) | ${sps[rumur]}"
  mkdir -p "$work/spin"
  w=18
  while [ $((1 << w)) -lt $((2 * ours_states)) ]; do w=$((w + 1)); done
  (cd "$work/spin" && spin -DN="$n" -a "$here/peers/fischer.pml" >/dev/null &&
   cc -O2 -w -DNOREDUCE -DSAFETY -DMEMLIM=16384 -o pan pan.c)
  read -r secs kb < <(cd "$work/spin" && measure ./pan -E -w$w -m$((ours_states + 1000)))
  ss=$(awk '/states, stored/ { print $1 }' "$work/console")
  st=$(awk '/transitions \(= stored\+matched\)/ { print $1 - 1 }' "$work/console")
  [ "$ss $st" = "$ours_states $ours_trans" ] || echo "MISMATCH: SPIN counts $ss states, $st transitions" >&2
  sps[spin]=$(awk -v s="$ss" -v t="$secs" 'BEGIN { printf "%.0f", (t > 0 ? s / t : 0) }')
  line[spin]="| $n | SPIN | $ss | $st | $secs | $((kb / 1024)) | ${sps[spin]}"
  for t in "${ours[@]}" rumur spin; do
    vr=$(awk -v a="${sps[$t]}" -v b="${sps[rumur]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    vs=$(awk -v a="${sps[$t]}" -v b="${sps[spin]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    echo "${line[$t]} | $vr | $vs |"
  done
  unset sps line
done

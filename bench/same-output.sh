#!/usr/bin/env bash
# Shows that a change that should only change speed leaves exploration's output alone: every
# model of models/ and the exploration fixtures are explored with the executables of two builds,
# untimed and timed (--time-step), in both traversals, with and without the four files, and the
# exit status, standard output (the rate field aside), standard error and the four files must
# be byte-identical.
#
#   bench/same-output.sh BEFORE_BIN AFTER_BIN [ROAD...]
#
# ROAD values are given to QUN_EXPLORE for the second build (default: the default road), or
# are NAME=VALUE settings of the environment for it (QUN_MEMO=check); the first build always
# runs on its default road. Prints one line per difference and a count.
set -uo pipefail

[ $# -ge 2 ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
before=$(cd "$1" && pwd) || exit 2
after=$(cd "$2" && pwd) || exit 2
shift 2
roads=("$@")
[ ${#roads[@]} -gt 0 ] || roads=("")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs: model and arguments, one a line. Larger than the tests' sizes, so that tables grow,
# packing rolls over chunks and depth-first restores between distant states.
runs=(
  "philosophers 3" "philosophers 6" "philosophers 9"
  "counters 1 1" "counters 2 3" "counters 3 4" "counters 4 6" "counters 2 12"
  "tokenring 3" "tokenring 7" "hierarchy" "pingpong" "pingpong 0"
  "mutex 0" "mutex 2" "mutex 3" "relay" "prodcons" "overrun --limit 120" "overrun 1 --limit 60"
  "hello" "browse" "philosophers 6 --limit 100" "counters 3 4 --limit 50" "layers --limit 3"
  "datamove" "timedgo" "layers" "empty" "longnames" "elsewhere marked"
)
# Timed: every timed model and fixture, Fischer at several sizes and windows (unsafe ones,
# B <= A, among them), other grid steps, --limit.
runs+=(
  "fischer 1 1 2 -t 1ms" "fischer 2 1 2 -t 1ms" "fischer 3 1 2 -t 1ms" "fischer 4 1 2 -t 1ms"
  "fischer 4 2 3 -t 1ms" "fischer 3 2 5 -t 1ms" "fischer 3 1 2 -t 500us"
  "fischer 2 1 1 -t 1ms" "fischer 3 2 2 -t 1ms" "fischer 3 2 1 -t 1ms" "fischer 4 1 0 -t 1ms"
  "fischer 3 0 0 -t 1ms" "fischer 4 1 2 -t 1ms --limit 500" "fischer 3 2 1 -t 1ms --limit 40"
  "prodcons -t 1ms" "prodcons -t 3ms" "prodcons -t 500us" "prodcons -t 1ms --limit 30"
  "relay -t 1ms" "relay -t 2ms" "relay -t 1ms --limit 10"
  "timedgo -t 1ms" "timedgo -t 500us" "farwindow -t 1ms" "farwindow -t 1ms --limit 5"
  "overrun -t 1ms --limit 200" "browse -t 1ms --limit 100" "philosophers 3 -t 1ms"
)
# Models that an older build may lack.
for extra in ambiguous "slidingwindow 2 3" "slidingwindow 2 3 2"; do
  [ -x "$after/${extra%% *}" ] && [ -x "$before/${extra%% *}" ] && runs+=("$extra")
done

one() { # dir bin road order files args...
  local dir=$1 b=$2 road=$3 order=$4 files=$5
  shift 5
  rm -rf "$dir" && mkdir -p "$dir"
  local opt=()
  [ "$files" = no ] && opt=(--disable-output)
  (cd "$dir" && case $road in
     "") ;;
     *=*) export "${road?}" ;;
     *) export QUN_EXPLORE=$road ;;
   esac
   timeout 600 "$b/$1" --explore --"$order" "${opt[@]}" "${@:2}" > out.raw 2> err < /dev/null
   echo $? > status)
  sed -E 's/, SPS: *[0-9-]+s\/s//g' "$dir/out.raw" > "$dir/out"
  rm -f "$dir/out.raw"
}

differences=0
total=0
for road in "${roads[@]}"; do
  for r in "${runs[@]}"; do
    # shellcheck disable=SC2086
    set -- $r
    [ -x "$after/$1" ] || { echo "missing: $after/$1"; differences=$((differences + 1)); continue; }
    for order in dfs bfs; do
      for files in yes no; do
        one "$work/a" "$before" "" $order $files "$@"
        one "$work/b" "$after" "$road" $order $files "$@"
        total=$((total + 1))
        for f in status out err qun.aut qun.state qun.pruned qun.deadlock; do
          if [ -e "$work/a/$f" ] || [ -e "$work/b/$f" ]; then
            if ! cmp -s "$work/a/$f" "$work/b/$f"; then
              echo "DIFF ${road:-default} $r --$order files=$files: $f"
              diff "$work/a/$f" "$work/b/$f" 2>&1 | head -n 4
              differences=$((differences + 1))
            fi
          fi
        done
      done
    done
  done
done
echo "$total runs, $differences differences"
[ $differences = 0 ]

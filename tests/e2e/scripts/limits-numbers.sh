#!/usr/bin/env bash
# Numbers beyond 32 bits in --limit and --seed: a number that does not fit reads as the nearest
# 32-bit value, so a huge limit never turns into a small or negative one through its low bits,
# and a huge seed is not the same as the seed its low bits spell. Each row runs the counters
# model twice and compares the outputs (standard output and, for explorations, the files).
#   limits-numbers.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# relation | first argument vector | second argument vector
cases=(
  "same|2 3 --limit 4294967297|2 3"
  "differ|2 3 --limit 4294967297|2 3 --limit 1"
  "same|2 3 --limit 99999999999999999999|2 3"
  "same|2 3 --limit 9223372036854775808|2 3"
  "same|2 3 -l 4294967296|2 3"
  "differ|2 3 -l 4294967296|2 3 -l 2"
  "same|2 3 --limit=-4294967295|2 3 --limit -2147483648"
  "same|2 3 --opt1 --limit 4294967297|2 3 --opt1"
  "same|2 3 --opt2 --limit 4294967297|2 3 --opt2"
  "same|3 3 --dfs --limit 4294967300|3 3 --dfs"
  "differ|3 3 --dfs --limit 4294967300|3 3 --dfs --limit 4"
  "same|3 3 --bfs --limit 4294967300|3 3 --bfs"
  "differ|3 4 --random --seed 4294967297|3 4 --random --seed 1"
  "same|3 4 --random --seed 4294967297|3 4 --random --seed 2147483647"
  "same|3 4 --random --seed 99999999999999999999|3 4 --random --seed 2147483647"
  "differ|3 4 --random -r -4294967295|3 4 --random -r 1"
  "same|3 4 --random -r -4294967295|3 4 --random -r -2147483648"
  "same|3 4 --seed=18446744073709551617|3 4 --seed 2147483647"
)

# Runs one vector in a fresh folder and prints a digest of everything it produced.
digest() {
  local dir=$1 s
  shift
  mkdir -p "$dir"
  (cd "$dir" && bounded 60 "$bin/counters" "$@" < /dev/null > stdout 2> stderr)
  s=$?
  (cd "$dir" && echo "status $s" && cat stdout stderr && for f in qun.*; do
     [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done) | md5sum
}

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r relation first second <<< "$c"
  n=$((n + 1))
  read -r -a a <<< "$first"
  read -r -a b <<< "$second"
  da=$(digest "$work/$n.a" "${a[@]}")
  db=$(digest "$work/$n.b" "${b[@]}")
  if { [ "$relation" = same ] && [ "$da" != "$db" ]; } ||
     { [ "$relation" = differ ] && [ "$da" = "$db" ]; }; then
    fail "'counters $first' and 'counters $second' should be the $relation"
    diff <(cat "$work/$n.a/stdout") <(cat "$work/$n.b/stdout") | head -n 10
  fi
done
finish "limits-numbers: $n pairs of runs with numbers beyond 32 bits as expected"

#!/usr/bin/env bash
# Depth-first and breadth-first exploration number states differently but must find the same
# states, transitions and deadlocks. For each model and size, both runs are compared on their
# summaries, their transition-file headers, and their transition relations with every state
# number replaced by its state text.
#   explore-traversals.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

compare_traversals() { # model args...
  local name="$*"
  for order in dfs bfs; do
    mkdir -p "$work/$order"
    (cd "$work/$order" && rm -f qun.* && "$bin/$1" --$order "${@:2}" > console 2> errors) || {
      fail "$name --$order: exit status $?"; return; }
    if [ -s "$work/$order/errors" ]; then
      fail "$name --$order wrote to standard error:"; cat "$work/$order/errors"
    fi
  done
  local a b
  a=$(figures "$work/dfs/console"); b=$(figures "$work/bfs/console")
  if [ "$a" != "$b" ]; then fail "$name: dfs has $a, bfs has $b"; fi
  a=$(head -n 1 "$work/dfs/qun.aut"); b=$(head -n 1 "$work/bfs/qun.aut")
  if [ "$a" != "$b" ]; then fail "$name: headers differ: '$a' and '$b'"; fi
  # Every state is listed once in both state files.
  a=$(cut -d' ' -f3- "$work/dfs/qun.state" | LC_ALL=C sort | uniq -d | wc -l)
  [ "$a" = 0 ] || fail "$name: a state text is listed twice"
  relation "$work/dfs/qun.state" "$work/dfs/qun.aut" > "$work/dfs.rel"
  relation "$work/bfs/qun.state" "$work/bfs/qun.aut" > "$work/bfs.rel"
  if ! cmp -s "$work/dfs.rel" "$work/bfs.rel"; then
    fail "$name: the transition relations differ:"; diff "$work/dfs.rel" "$work/bfs.rel" | head -n 10
  fi
  local trans
  trans=$(wc -l < "$work/dfs.rel")
  echo "$name: $(figures "$work/dfs/console"), $trans transitions"
}

for n in 2 3 4 5 6; do compare_traversals philosophers $n; done
for size in "1 1" "1 5" "2 3" "3 4" "4 3"; do compare_traversals counters $size; done
for n in 2 3 4 5; do compare_traversals tokenring $n; done
for size in "1 2" "2 2" "2 3"; do compare_traversals slidingwindow $size; done
compare_traversals hierarchy
compare_traversals pingpong
compare_traversals pingpong 0
finish

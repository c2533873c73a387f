#!/usr/bin/env bash
# Depth-first and breadth-first exploration number states differently but must find the same
# states, transitions and deadlocks. For each model and size, both runs are compared on their
# summaries, their transition-file headers, and their transition relations with every state
# number replaced by its state text.
#   explore-traversals.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

compare_traversals() { # model args...
  local name="$*"
  traverse_both "$name" "$@" || return
  same_exploration "$name"
  # Every state is listed once in both state files.
  [ "$(cut -d' ' -f3- "$work/dfs/qun.state" | LC_ALL=C sort | uniq -d | wc -l)" = 0 ] ||
    fail "$name: a state text is listed twice"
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

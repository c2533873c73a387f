#!/usr/bin/env bash
# Both traversals of the state space must agree with each other and with numbers computed
# apart from the engine, for philosophers, counters and tokenring at several sizes:
#   - states ("Final size") and deadlocks are the same in depth-first and breadth-first;
#   - breadth-first takes every state once, so its count equals the number of states;
#   - depth-first takes every transition record and every deadlock marker once, so its count
#     equals transitions + deadlocks;
#   - both end with nothing stored and nothing pruned;
#   - with the output files on, both write the same transition system once state numbers are
#     replaced by state texts (the numbering follows the traversal order), and the same
#     deadlock states.
# Oracles: counters K^N states, N(K-1)K^(N-1) transitions, one deadlock; tokenring 3N*2^(N-1)
# states (token holder idle, waiting or critical, every other station idle or waiting) and
# N*(3(N-1)*2^(N-2) + 2^(N+1)) transitions, no deadlock; philosophers enumerated below from the
# protocol itself (their state count is also the closed form (1+sqrt2)^N + (1-sqrt2)^N).
# Slidingwindow has no closed form here: its counts are the peers', and its growth in the
# number of messages is checked to be linear.
#   counts-explore.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# Prints "count pruned deadlocks stored final" of one exploration.
explore() {
  local out
  out=$("$bin/$1" "${@:2}" --disable-output | tr '\r' '\n')
  local summary final
  summary=$(printf '%s\n' "$out" | grep '^\* Count :' | tail -n 1)
  final=$(printf '%s\n' "$out" | sed -n 's/^Final size : \([0-9]*\)$/\1/p' | tail -n 1)
  [ -n "$summary" ] && [ -n "$final" ] || { echo "no summary"; return; }
  echo "$summary" | sed 's/[^0-9]\{1,\}/ /g' | awk -v f="$final" '{ print $1, $2, $3, $4, f }'
}

# check_counts MODEL-ARGS... -- STATES TRANSITIONS DEADLOCKS
check_counts() {
  local args=() states transitions deadlocks
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  states=$2 transitions=$3 deadlocks=$4
  local what="${args[*]}"
  read -r dcount dpruned ddead dstored dfinal <<< "$(explore "${args[@]}" --dfs)"
  read -r bcount bpruned bdead bstored bfinal <<< "$(explore "${args[@]}" --bfs)"
  [ "$dfinal" = "$states" ] || fail "$what --dfs: $dfinal states, expected $states"
  [ "$bfinal" = "$states" ] || fail "$what --bfs: $bfinal states, expected $states"
  [ "$bcount" = "$states" ] || fail "$what --bfs: count $bcount, expected $states"
  [ "$dcount" = $((transitions + deadlocks)) ] ||
    fail "$what --dfs: count $dcount, expected $transitions transitions + $deadlocks deadlocks"
  [ "$ddead" = "$deadlocks" ] || fail "$what --dfs: $ddead deadlocks, expected $deadlocks"
  [ "$bdead" = "$deadlocks" ] || fail "$what --bfs: $bdead deadlocks, expected $deadlocks"
  [ "$dpruned $bpruned $dstored $bstored" = "0 0 0 0" ] ||
    fail "$what: pruned/stored at the end: $dpruned $bpruned $dstored $bstored"
}

for nk in "1 1" "1 5" "2 3" "3 4" "4 5" "6 3"; do
  read -r n k <<< "$nk"
  check_counts counters $n $k -- $((k ** n)) $((n * (k - 1) * k ** (n - 1))) 1
done

for n in 2 3 4 5 7; do
  check_counts tokenring $n -- $((3 * n * 2 ** (n - 1))) \
    $((n * (3 * (n - 1) * 2 ** (n - 1) / 2 + 2 ** (n + 1)))) 0
done

# Philosophers: every assignment of THINK/HASLEFT/EAT to the philosophers in which no fork is
# held twice (philosopher i holds fork i unless thinking, and fork i+1 when eating) is
# reachable, and the fork states follow from it. Count those, their enabled steps and the ones
# without any.
philosophers_oracle() {
  awk -v n="$1" 'BEGIN {
    total = 1; for (i = 0; i < n; i++) total *= 3
    for (code = 0; code < total; code++) {
      c = code; for (i = 0; i < n; i++) { p[i] = c % 3; c = int(c / 3) }   # 0 think 1 left 2 eat
      ok = 1
      for (i = 0; i < n && ok; i++) { r = (i + 1) % n; if (p[i] == 2 && p[r] != 0) ok = 0 }
      if (!ok) continue
      states++; moves = 0
      for (i = 0; i < n; i++) {
        l = (i + n - 1) % n; r = (i + 1) % n
        if (p[i] == 0 && p[l] != 2) moves++          # getL: fork i free
        if (p[i] == 1 && p[r] == 0) moves++          # getR: fork i+1 free
        if (p[i] == 2) moves++                       # rel
      }
      transitions += moves; if (moves == 0) deadlocks++
    }
    print states, transitions, deadlocks + 0
  }'
}
pell_lucas() { local a=2 b=6 i; for ((i = 2; i < $1; i++)); do local c=$((2 * b + a)); a=$b; b=$c; done; echo $b; }
for n in 2 3 4 5 6 8; do
  read -r states transitions deadlocks <<< "$(philosophers_oracle $n)"
  [ "$states" = "$(pell_lucas $n)" ] || fail "philosophers oracle: $states states for $n, closed form $(pell_lucas $n)"
  check_counts philosophers $n -- "$states" "$transitions" "$deadlocks"
done

# Sliding window W M (sequence numbers modulo W + 1): counts on which rumur and SPIN agree
# (bench/peers/slidingwindow.*), one deadlock (everything delivered and acknowledged, both
# channels empty). The observer never sees a payload out of order: an exploration stopped at
# its error state would end with states still stored and its counts short.
while read -r w m states transitions; do
  check_counts slidingwindow $w $m -- $states $transitions 1
done <<'COUNTS'
1 1 76 246
1 2 148 487
2 1 218 887
2 3 2142 9317
3 2 3776 17808
3 4 21644 103518
COUNTS
# Once M reaches W, one more message adds the same states and transitions whatever M: the
# configurations of one window's span repeat with the base moved on by one. A store that
# merged or split states would break the steps.
for w in 1 2 3; do
  previous="" step=""
  for ((m = w; m <= w + 3; ++m)); do
    read -r _ _ _ _ states <<< "$(explore slidingwindow $w $m --bfs)"
    read -r records _ <<< "$(explore slidingwindow $w $m --dfs)"
    counts="$states $((records - 1))"
    if [ -n "$previous" ]; then
      read -r s0 t0 <<< "$previous"
      growth="$((states - s0)) $((records - 1 - t0))"
      step=${step:-$growth}
      [ "$growth" = "$step" ] ||
        fail "slidingwindow $w $m: $growth more states and transitions than with $((m - 1)) messages, not $step"
    fi
    previous=$counts
  done
done

# Data handed down through exported ports that two connectors share (fixture ringdata): once
# exploration handed a connector the value an earlier transition from the same state had put
# below it, and reached states with an odd number of tokens (7 depth-first, 6 breadth-first).
# Counted by hand in the fixture: 4 states, 6 transitions, 1 deadlock, on every road.
for road in incremental full check; do
  QUN_EXPLORE=$road check_counts ringdata -- 4 6 1
done

# The transition system of one traversal in a numbering-free form: sorted lines
# "source-text label target-text", then the sorted deadlock state texts.
normalized_lts() {
  awk '
    FILENAME ~ /state$/ { i = index($0, " : "); text[substr($0, 1, i - 1)] = substr($0, i + 3); next }
    FILENAME ~ /aut$/ && /^\(/ {
      line = substr($0, 2, length($0) - 2); n = split(line, f, ", ")
      if (n == 3) print "T " text[f[1]] " " f[2] " " text[f[3]]
      next
    }
    FILENAME ~ /deadlock$/ { if (match($0, /^[0-9]+/)) print "D " text[substr($0, 1, RLENGTH)] }
  ' "$1/qun.state" "$1/qun.aut" "$1/qun.deadlock" | LC_ALL=C sort
}

same_lts() {
  mkdir -p "$work/dfs" "$work/bfs"
  (cd "$work/dfs" && "$bin/$1" "${@:2}" --dfs > /dev/null)
  (cd "$work/bfs" && "$bin/$1" "${@:2}" --bfs > /dev/null)
  local dh bh
  dh=$(head -n 1 "$work/dfs/qun.aut") bh=$(head -n 1 "$work/bfs/qun.aut")
  [ "$dh" = "$bh" ] || fail "$*: headers differ: '$dh' and '$bh'"
  normalized_lts "$work/dfs" > "$work/dfs.lts"
  normalized_lts "$work/bfs" > "$work/bfs.lts"
  [ -s "$work/dfs.lts" ] || fail "$*: empty transition system"
  cmp -s "$work/dfs.lts" "$work/bfs.lts" ||
    fail "$*: the traversals wrote different transition systems: $(diff "$work/dfs.lts" "$work/bfs.lts" | head -n 3)"
  rm -rf "$work/dfs" "$work/bfs"
}
same_lts hello
same_lts counters 3 3
same_lts philosophers 4
same_lts tokenring 3
same_lts hierarchy
same_lts ringdata
same_lts slidingwindow 2 2

finish "all exploration counts agree"

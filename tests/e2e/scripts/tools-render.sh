#!/usr/bin/env bash
# Pictures of real explorations: pingpong (both traversals, and its deadlocking variant), a small
# philosophers, and mutex stopped at an error state. Checks the DOT text against the files the
# exploration wrote, the paths, the strict conversion, and the SVG when Graphviz is installed.
# Arguments: bin folder, build folder, source folder.
. "$(dirname "$0")/lib.sh" "$@"
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
count() { grep -c -- "$2" "$1"; }

explore() { # base model args...
  local base=$1 model=$2; shift 2
  "$bin/$model" "$@" --output "$base" > "$base.console" 2>&1 || fail "$model $* failed"
  "$bin/qun-lts-convert" --check "$base.aut" > /dev/null 2> "$base.check" ||
    fail "$base.aut is not consistent: $(cat "$base.check")"
}

# Every DOT has one node line per state and one edge line per transition of the header.
shape_matches_header() { # base dot
  local header states trans
  header=$(head -n 1 "$1.aut")
  trans=$(echo "$header" | sed -n 's/^des(0, \([0-9]*\), \([0-9]*\))$/\1/p')
  states=$(echo "$header" | sed -n 's/^des(0, \([0-9]*\), \([0-9]*\))$/\2/p')
  local nodes edges
  nodes=$(grep -cE '^  "[0-9]+"( \[.*\])?;$' "$2")
  edges=$(grep -cE '^  "[0-9]+" -> "[0-9]+" \[' "$2")
  [ "$nodes" = "$states" ] || fail "$2: $nodes nodes, the header says $states states"
  [ "$edges" = "$trans" ] || fail "$2: $edges edges, the header says $trans transitions"
}

for order in dfs bfs; do
  explore pp-$order pingpong --$order
  "$bin/qun-lts2dot" pp-$order.aut > pp-$order.dot || fail "lts2dot pp-$order"
  shape_matches_header pp-$order pp-$order.dot
  has pp-$order.dot 'graph [label="pp-'$order'\n2 states, 2 transitions", labelloc=t'
  has pp-$order.dot '"__start" -> "0";'
  has pp-$order.dot '  "0" -> "1" [label="top/go/a:p|b:q"];'
  has pp-$order.dot '  "1" -> "0" [label="top/back/a:r"];'
  grep -q '^  "0" \[.*class="initial"\];$' pp-$order.dot || fail "pp-$order: state 0 not initial"
  grep -qE 'class="[a-z ]*(deadlock|pruned|error)' pp-$order.dot && fail "pp-$order: marks a state"
  "$bin/qun-lts2dot" --short-labels pp-$order > pp-$order-short.dot
  has pp-$order-short.dot '  "0" -> "1" [label="go", tooltip="top/go/a:p|b:q"];'
  has pp-$order-short.dot '  "1" -> "0" [label="back", tooltip="top/back/a:r"];'
done

# The variant without the return deadlocks in state 1.
for order in dfs bfs; do
  explore ppd-$order pingpong 0 --$order
  "$bin/qun-lts2dot" ppd-$order > ppd-$order.dot
  has ppd-$order.dot 'graph [label="ppd-'$order'\n2 states, 1 transition", labelloc=t'
  grep -q '^  "1" \[shape=doubleoctagon.*class="deadlock"\];$' ppd-$order.dot ||
    fail "ppd-$order: state 1 not a deadlock"
  "$bin/qun-lts-path" --no-texts ppd-$order --deadlocks > ppd-$order.path
  printf '%s\n' 'path to deadlock state 1: 1 transition' '(0, top/go/a:p|b:q, 1)' > want
  check "ppd-$order path" want ppd-$order.path
done

# Three philosophers: one deadlock, every philosopher holding a left fork, three steps away.
explore ph philosophers 3 --bfs
"$bin/qun-lts2dot" --short-labels ph > ph.dot
shape_matches_header ph ph.dot
dl=$(wc -l < ph.deadlock)
[ "$dl" = 1 ] || fail "philosophers 3: $dl deadlocks"
[ "$(count ph.dot 'class="deadlock"')" = "$dl" ] || fail "ph.dot: deadlock marks"
"$bin/qun-lts-path" ph --deadlocks > ph.path
head -n 1 ph.path | grep -q '^path to deadlock state [0-9]*: 3 transitions$' || fail "ph path: $(head -n 1 ph.path)"
[ "$(grep -c '^(.*getL_.*)' ph.path)" = 3 ] || fail "ph path: not three left forks"
"$bin/qun-lts-convert" ph.aut -o ph-strict.aut && "$bin/qun-lts-convert" --check --strict ph-strict.aut > /dev/null ||
  fail "ph: strict conversion"
[ "$(tail -n +2 ph-strict.aut | wc -l)" = "$(tail -n +3 ph.aut | wc -l)" ] || fail "ph: records lost"

# mutex explored depth-first stops at its error state: the last record is the error transition.
explore mx mutex --dfs
"$bin/qun-lts2dot" --short-labels mx > mx.dot
shape_matches_header mx mx.dot
last=$(tail -n 1 mx.aut | sed 's/.*, \([0-9]*\))$/\1/')
grep -q "^  \"$last\" \[shape=doublecircle.*class=\"error\"\];$" mx.dot || fail "mx: state $last not the error state"
"$bin/qun-lts-path" mx --last > mx.path
depth=$(sed -n 's/^Path size : \([0-9]*\)$/\1/p' mx.console)
head -n 1 mx.path | grep -q "^path to error state $last: [0-9]* transitions$" || fail "mx path: $(head -n 1 mx.path)"
plen=$(head -n 1 mx.path | sed 's/.*: \([0-9]*\) transitions$/\1/')
# A shortest path is never longer than the path the depth-first run took.
[ -n "$depth" ] && [ "$plen" -le "$depth" ] || fail "mx: path of $plen, the run's path was $depth"
[ "$(count mx.dot 'class="errorpath"')" = "$plen" ] || fail "mx.dot: error path marks"
[ "$(count mx.dot 'class="pruned"')" = "$(cut -d' ' -f1 mx.pruned | sort -u | wc -l)" ] || fail "mx.dot: pruned marks"

if command -v dot > /dev/null 2>&1; then
  for b in pp-dfs ph mx; do
    "$bin/qun-lts2dot" --svg --short-labels $b || fail "svg of $b"
    grep -q '<svg' $b.svg || fail "$b.svg is no SVG"
  done
  grep -q 'class="node initial"' pp-dfs.svg || fail "pp-dfs.svg: no initial state"
  grep -q 'class="node deadlock"' ph.svg || fail "ph.svg: no deadlock"
  grep -q 'class="node error"' mx.svg || fail "mx.svg: no error state"
  grep -q 'class="edge errorpath"' mx.svg || fail "mx.svg: no error path"
else
  echo "Graphviz's dot is not installed: the SVG part is skipped"
fi
finish

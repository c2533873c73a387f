#!/usr/bin/env bash
# The companion tools on hand-written exploration files: a breadth-first run with a pruned and a
# deadlock state, a depth-first run stopped at an error state, an unfinished run and broken
# files. Arguments: bin folder, build folder, source folder.
. "$(dirname "$0")/lib.sh" "$@"

# Depth-first: state 0 -c2-> 1; from 1 the chain c3, c5, c4 is explored last first: c4 reaches
# the deadlock 2, c5 the pruned 3, c3 the error state 4, where the run stopped. The header
# "des(0, 4, 5)" is 13 bytes with its newline, so 24 spaces remain of the placeholder.
{ printf 'des(0, 4, 5)\n%24s\n' ''
  printf '(0, top/c2/b:r, 1)\n(1, top/c4/b:t, 2)\n(1, top/c5/a:q, 3)\n(1, top/c3/a:p, 4)\n'
} > dfs.aut
printf '0 : a0,b0,\n1 : a0,b1,\n2 : a0,b2,\n3 : PRUNE,b1,\n4 : ERROR,b1,\n' > dfs.state
printf '2 || 0, 1, 2,  :: [[NULL]]\n' > dfs.deadlock
printf '3 || 0, 1,  :: top/c5/a:q[[PRUNE,]]\n' > dfs.pruned

# Breadth-first: 0 -c1-> 1, 0 -c2-> 2 (pruned, never listed nor expanded), 1 -c3-> 3,
# 1 -c1-> 0, 3 -c4-> 4 (deadlock).
{ printf 'des(0, 5, 5)\n%24s\n' ''
  printf '(0, top/c1/a:p, 1)\n(0, top/c2/a:q|b:r, 2)\n(1, top/c3/b:s, 3)\n(1, top/c1/a:p, 0)\n'
  printf '(3, top/c4/a:t, 4)\n'
} > bfs.aut
printf '0 : a0,b0,\n1 : a1,b0,\n3 : a1,b1,\n4 : a2,b1,\n' > bfs.state
printf '4\n' > bfs.deadlock
printf ' :: top/c2/a:q|b:r[[PRUNE,]]\n' > bfs.pruned

mkdir bare-path && cp dfs.aut bare-path/

# --- qun-lts-path
run_expecting path-last 0 "$bin/qun-lts-path" dfs.aut --last
printf '%s\n' 'path to error state 4: 2 transitions' '0 : a0,b0,' \
  $'(0, top/c2/b:r, 1)\t1 : a0,b1,' $'(1, top/c3/a:p, 4)\t4 : ERROR,b1,' > want
check "path --last" want path-last.out

run_expecting path-deadlocks 0 "$bin/qun-lts-path" dfs --deadlocks
printf '%s\n' 'path to deadlock state 2: 2 transitions' '0 : a0,b0,' \
  $'(0, top/c2/b:r, 1)\t1 : a0,b1,' $'(1, top/c4/b:t, 2)\t2 : a0,b2,' > want
check "path --deadlocks (depth-first)" want path-deadlocks.out

run_expecting path-bfs 0 "$bin/qun-lts-path" bfs --deadlocks --no-texts
printf '%s\n' 'path to deadlock state 4: 3 transitions' '(0, top/c1/a:p, 1)' \
  '(1, top/c3/b:s, 3)' '(3, top/c4/a:t, 4)' > want
check "path --deadlocks (breadth-first, no texts)" want path-bfs.out

run_expecting path-to-0 0 "$bin/qun-lts-path" bfs.aut --to 0
printf '%s\n' 'path to state 0: 0 transitions' '0 : a0,b0,' > want
check "path --to 0" want path-to-0.out

# The pruned state 2 has no state record in breadth-first: the line has no text.
run_expecting path-to-2 0 "$bin/qun-lts-path" bfs.aut --to=2
printf '%s\n' 'path to state 2: 1 transition' '0 : a0,b0,' '(0, top/c2/a:q|b:r, 2)' > want
check "path --to=2" want path-to-2.out

run_expecting path-beyond 1 "$bin/qun-lts-path" bfs.aut --to 5
grep -q 'has no state 5 (it has 5 states)' path-beyond.err || fail "path --to 5: $(cat path-beyond.err)"
run_expecting path-nomode 2 "$bin/qun-lts-path" bfs.aut
run_expecting path-twomodes 2 "$bin/qun-lts-path" bfs.aut --last --deadlocks
run_expecting path-help 0 "$bin/qun-lts-path" --help
grep -q '^Usage: qun-lts-path' path-help.out || fail "path --help"
run_expecting path-missing 1 "$bin/qun-lts-path" nothing --last
grep -q 'nothing.aut: cannot open' path-missing.err || fail "path on a missing file: $(cat path-missing.err)"

run_expecting path-nodeadlockfile 1 "$bin/qun-lts-path" bare-path/dfs.aut --deadlocks
grep -q 'no deadlock file' path-nodeadlockfile.err || fail "path without deadlock file: $(cat path-nodeadlockfile.err)"

# A broken file beside the transition file is reported with its name and line.
mkdir badside && cp dfs.aut dfs.deadlock badside/ && printf '0 : a\n1 = b\n' > badside/dfs.state
run_expecting side-bad 1 "$bin/qun-lts2dot" badside/dfs
grep -q '^qun-lts2dot: badside/dfs.state:2: expected a state record' side-bad.err || fail "bad state file: $(cat side-bad.err)"
mkdir farside && cp dfs.aut farside/ && printf '9\n' > farside/dfs.deadlock
run_expecting side-far 0 "$bin/qun-lts2dot" farside/dfs
grep -q 'line 1 names state 9, which the transition file does not have' side-far.err || fail "far deadlock: $(cat side-far.err)"

# --- qun-lts2dot: the full DOT text of the depth-first run, checked by hand: initial 0,
# deadlock 2, pruned 3, error 4, and the path 0 -> 1 -> 4 in red.
run_expecting dot-dfs 0 "$bin/qun-lts2dot" --short-labels dfs.aut
cat > want <<'EOF'
digraph "dfs" {
  graph [label="dfs\n5 states, 4 transitions, error state 4", labelloc=t, fontname="Helvetica"];
  node [shape=circle, fontname="Helvetica"];
  edge [fontname="Helvetica", fontsize=10];
  "__start" [shape=point, width=0.1, label=""];
  "__start" -> "0";
  "0" [style="filled", fillcolor="#aed6f1", penwidth=2, tooltip="a0,b0,", class="initial"];
  "1" [tooltip="a0,b1,"];
  "2" [shape=doubleoctagon, style="filled", fillcolor="#f5b7b1", tooltip="a0,b2,", class="deadlock"];
  "3" [style="filled,dashed", fillcolor="#d5d8dc", tooltip="PRUNE,b1,", class="pruned"];
  "4" [shape=doublecircle, fontcolor=white, style="filled", fillcolor="#e74c3c", tooltip="ERROR,b1,", class="error"];
  "0" -> "1" [label="c2", tooltip="top/c2/b:r", color="#c0392b", fontcolor="#c0392b", penwidth=2, class="errorpath"];
  "1" -> "2" [label="c4", tooltip="top/c4/b:t"];
  "1" -> "3" [label="c5", tooltip="top/c5/a:q"];
  "1" -> "4" [label="c3", tooltip="top/c3/a:p", color="#c0392b", fontcolor="#c0392b", penwidth=2, class="errorpath"];
}
EOF
check "lts2dot of the depth-first run" want dot-dfs.out

# Breadth-first: the pruned record carries no number; state 2 is the one it designates.
run_expecting dot-bfs 0 "$bin/qun-lts2dot" bfs -o bfs.dot
grep -q '^  "2" \[style="filled,dashed".*class="pruned"\];$' bfs.dot || fail "bfs: state 2 not pruned"
grep -q '^  "4" \[shape=doubleoctagon.*class="deadlock"\];$' bfs.dot || fail "bfs: state 4 not a deadlock"
grep -q 'label="top/c2/a:q|b:r"' bfs.dot || fail "bfs: full labels missing"
if grep -q 'error' bfs.dot; then fail "bfs: an error state was marked"; fi

run_expecting dot-limit 1 "$bin/qun-lts2dot" --max-states 4 bfs.aut
grep -q 'has 5 states, more than the 4' dot-limit.err || fail "lts2dot limit: $(cat dot-limit.err)"
[ -s dot-limit.out ] && fail "lts2dot limit wrote a graph"
run_expecting dot-nolimit 0 "$bin/qun-lts2dot" --max-states 0 bfs.aut
run_expecting dot-noerror 0 "$bin/qun-lts2dot" --no-error dfs.aut
if grep -q 'errorpath\|class="error"' dot-noerror.out; then fail "--no-error still marks"; fi
run_expecting dot-help 0 "$bin/qun-lts2dot" --help
run_expecting dot-badopt 2 "$bin/qun-lts2dot" --bogus dfs.aut

# Without the state file nothing confirms the error state, unless asked for.
mkdir bare && cp dfs.aut bare/
run_expecting dot-bare 0 "$bin/qun-lts2dot" bare/dfs.aut
if grep -q 'errorpath' dot-bare.out; then fail "bare: error guessed"; fi
run_expecting dot-bare-last 0 "$bin/qun-lts2dot" --error-last bare/dfs.aut
[ "$(grep -c 'class="errorpath"' dot-bare-last.out)" = 2 ] || fail "--error-last: path not marked"

# SVG: through Graphviz when it is there, a clear refusal when it is not.
run_expecting dot-svg-absent 1 env PATH=/nonexistent "$bin/qun-lts2dot" --svg dfs.aut
grep -q "dot is not installed (Debian package graphviz)" dot-svg-absent.err || fail "no dot: $(cat dot-svg-absent.err)"
[ -e dfs.svg ] && fail "an SVG appeared without dot"
if command -v dot > /dev/null 2>&1; then
  run_expecting dot-svg 0 "$bin/qun-lts2dot" --svg dfs.aut
  grep -q '<svg' dfs.svg || fail "dfs.svg is no SVG"
  grep -q 'class="node error"' dfs.svg || fail "dfs.svg lacks the error state"
  ls ./*.tmp > /dev/null 2>&1 && fail "temporary file left behind"
else
  echo "dot is not installed: SVG rendering not checked"
fi

# An unfinished exploration: the placeholder line was never overwritten.
{ printf '%37s\n' ''; printf '(0, top/c1/a:p, 1)\n(1, top/c2/a:q, 2)\n'; } > open.aut
run_expecting dot-open 0 "$bin/qun-lts2dot" open.aut
grep -q 'no header: the exploration did not finish' dot-open.err || fail "open: no note"
grep -q '3 states, 2 transitions' dot-open.out || fail "open: counts"

# --- qun-lts-convert
run_expecting conv-dfs 0 "$bin/qun-lts-convert" dfs.aut
printf '%s\n' 'des (0, 4, 5)' '(0, "top/c2/b:r", 1)' '(1, "top/c4/b:t", 2)' \
  '(1, "top/c5/a:q", 3)' '(1, "top/c3/a:p", 4)' > want
check "convert" want conv-dfs.out
run_expecting conv-file 0 "$bin/qun-lts-convert" bfs.aut -o bfs-strict.aut
run_expecting conv-strict 0 "$bin/qun-lts-convert" --check --strict bfs-strict.aut
grep -q '^bfs-strict.aut: consistent: 5 states, 5 transitions$' conv-strict.out || fail "strict check: $(cat conv-strict.out)"
run_expecting conv-stdin 0 "$bin/qun-lts-convert" --check - < dfs.aut
run_expecting conv-engine-not-strict 1 "$bin/qun-lts-convert" --check --strict dfs.aut
run_expecting conv-open 1 "$bin/qun-lts-convert" open.aut
grep -q '^open.aut:1: no header' conv-open.err || fail "convert unfinished: $(cat conv-open.err)"
run_expecting conv-recount 0 "$bin/qun-lts-convert" --recount open.aut
printf '%s\n' 'des (0, 2, 3)' '(0, "top/c1/a:p", 1)' '(1, "top/c2/a:q", 2)' > want
check "convert --recount" want conv-recount.out

# The consistency check: each broken file, its first problem and the line it is on.
while IFS='|' read -r name line text content; do
  printf "$content" > "$name.aut"
  run_expecting "check-$name" 1 "$bin/qun-lts-convert" --check "$name.aut"
  grep -q "^$name.aut:$line: .*$text" "check-$name.err" || fail "check $name: $(cat "check-$name.err")"
  [ -s "check-$name.out" ] && fail "check $name printed a verdict"
  # A file that fails the check is not converted either.
  run_expecting "conv-$name" 1 "$bin/qun-lts-convert" "$name.aut" -o "$name.out.aut"
  [ -e "$name.out.aut" ] && fail "convert $name wrote a file"
done <<'EOF'
toomany|4|more transitions than the 1|des(0, 1, 2)\n      \n(0, a, 1)\n(1, b, 0)\n
toofew|3|ends after 1 transitions, the header announces 2|des(0, 2, 2)\n      \n(0, a, 1)\n
range|3|state 2 is not below the state count 2|des(0, 1, 2)\n      \n(0, a, 2)\n
blank|4|blank line|des(0, 2, 3)\n      \n(0, a, 1)\n\n(1, b, 2)\n
spaces|3|line of spaces only|des(0, 1, 2)\n      \n   \n(0, a, 1)\n
badrecord|3|expected a transition record|des(0, 1, 2)\n      \n(0 a 1)\n
badheader|1|malformed header|des(0, 2)\n(0, a, 1)\n
EOF

run_expecting conv-quote 1 "$bin/qun-lts-convert" <(printf 'des(0, 1, 2)\n(0, say "hi", 1)\n')
grep -q ':2: the label holds a double quote' conv-quote.err || fail "quote: $(cat conv-quote.err)"
run_expecting conv-badopt 2 "$bin/qun-lts-convert" --frobnicate dfs.aut
run_expecting conv-help 0 "$bin/qun-lts-convert" --help

finish

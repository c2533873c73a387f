#!/usr/bin/env bash
# Names and texts longer than any fixed buffer, through every road: the longnames fixture names
# a compound, atoms, ports and connectors with 1,100 characters each (labels of 4,403
# characters), and its state texts have 12,004 characters with the telling part at the end.
# Every output is compared, after the long parts are replaced by short tags, with the expected
# text: a label or a state text cut anywhere would leave a stray piece and fail; two states
# merged by a cut text would change the counts.
#   limits-names.sh BIN_DIR BUILD_DIR SOURCE_DIR      QUN_WRAP: a command put in front of each run.
. "$(dirname "$0")/lib.sh" "$@"

rep() { printf "%${2}s" '' | tr ' ' "$1"; }
export LA="top_$(rep t 1096)/stepA_$(rep x 1094)/A_$(rep a 1098):inc_$(rep a 1096)"
export LB="top_$(rep t 1096)/stepB_$(rep y 1094)/B_$(rep b 1098):inc_$(rep b 1096)"
export FA FB
FA=$(rep a 6000)
FB=$(rep b 6000)
norm() {
  awk '{ gsub(ENVIRON["LA"], "<A>"); gsub(ENVIRON["LB"], "<B>");
         gsub(ENVIRON["FA"], "<a>"); gsub(ENVIRON["FB"], "<b>");
         sub(/^time : [0-9.]+$/, "time : <processor time>"); print }' "$@"
}

read -r -a wrap <<< "${QUN_WRAP:-}"
logo="QUN mono-threaded engine. Version: Engines: d20101124"
# check_tagged NAME EXPECTED-FILE ACTUAL-FILE: the actual file, its long parts tagged, is the
# expected one.
check_tagged() {
  norm "$3" > "$work/tagged"
  check "$1 (long parts tagged)" "$2" "$work/tagged"
}
# run NAME STDIN MODEL ARGS...: runs in a fresh folder; standard error must stay empty.
run() {
  local name=$1 input=$2 exe=$3
  shift 3
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && printf '%b' "$input" | bounded 30 "${wrap[@]}" "$bin/$exe" "$@" > out 2> err)
  local s=$?
  if [ $s -ne 0 ]; then fail "$name: exit status $s"; fi
  if [ -s "$work/run/err" ]; then fail "$name: standard error:"; head -c 300 "$work/run/err"; fi
}
expect() { cat > "$work/expected"; }

# Depth-first exploration: the four files.
run dfs "" longnames --dfs
grep -q '^Final size : 9$' "$work/run/out" || fail "dfs: not 9 states"
expect <<'X'
des(0, 12, 9)
                       
(0, <A>, 1)
(1, <A>, 2)
(2, <B>, 3)
(3, <B>, 4)
(1, <B>, 5)
(5, <A>, 3)
(5, <B>, 6)
(6, <A>, 4)
(0, <B>, 7)
(7, <A>, 5)
(7, <B>, 8)
(8, <A>, 6)
X
check_tagged "dfs qun.aut" "$work/expected" "$work/run/qun.aut"
expect <<'X'
0 : <a>,0<b>,0
1 : <a>,1<b>,0
2 : <a>,2<b>,0
3 : <a>,2<b>,1
4 : <a>,2<b>,2
5 : <a>,1<b>,1
6 : <a>,1<b>,2
7 : <a>,0<b>,1
8 : <a>,0<b>,2
X
check_tagged "dfs qun.state" "$work/expected" "$work/run/qun.state"
echo "4 || 0, 1, 2, 3, 4,  :: [[NULL]]" | expect
check_tagged "dfs qun.deadlock" "$work/expected" "$work/run/qun.deadlock"
: | expect
check_tagged "dfs qun.pruned" "$work/expected" "$work/run/qun.pruned"

# Breadth-first exploration.
run bfs "" longnames --bfs
grep -q '^Final size : 9$' "$work/run/out" || fail "bfs: not 9 states"
expect <<'X'
des(0, 12, 9)
                       
(0, <B>, 1)
(0, <A>, 2)
(1, <B>, 3)
(1, <A>, 4)
(2, <B>, 4)
(2, <A>, 5)
(3, <A>, 6)
(4, <B>, 6)
(4, <A>, 7)
(5, <B>, 7)
(6, <A>, 8)
(7, <B>, 8)
X
check_tagged "bfs qun.aut" "$work/expected" "$work/run/qun.aut"
expect <<'X'
0 : <a>,0<b>,0
1 : <a>,0<b>,1
2 : <a>,1<b>,0
3 : <a>,0<b>,2
4 : <a>,1<b>,1
5 : <a>,2<b>,0
6 : <a>,1<b>,2
7 : <a>,2<b>,1
8 : <a>,2<b>,2
X
check_tagged "bfs qun.state" "$work/expected" "$work/run/qun.state"
echo 8 | expect
check_tagged "bfs qun.deadlock" "$work/expected" "$work/run/qun.deadlock"

# Observer words at the end of the long texts: pruned and error records carry the whole text.
run dfs-observers "" longnames observers --dfs
expect <<'X'
QUN mono-threaded engine. Version: Engines: d20101124
* Count :          5 [pruned :          2] [deadlocks :          0] [stored states:          2]
Final size : 6
Exploration was interrupted because an error state was encountered!
Path size : 3
Error path is:
0, 1, 3, :: <B>
Faulty atom : <b>,2ERROR
X
check_tagged "dfs-observers console" "$work/expected" "$work/run/out"
expect <<'X'
des(0, 5, 6)
                        
(0, <A>, 1)
(1, <A>, 2)
(1, <B>, 3)
(3, <A>, 4)
(3, <B>, 5)
X
check_tagged "dfs-observers qun.aut" "$work/expected" "$work/run/qun.aut"
expect <<'X'
0 : <a>,0<b>,0
1 : <a>,1<b>,0
2 : <a>,2PRUNE<b>,0
3 : <a>,1<b>,1
4 : <a>,2PRUNE<b>,1
5 : <a>,1<b>,2ERROR
X
check_tagged "dfs-observers qun.state" "$work/expected" "$work/run/qun.state"
expect <<'X'
2 || 0, 1,  :: <A>[[<a>,2PRUNE]]
4 || 0, 1, 3,  :: <A>[[<a>,2PRUNE]]
X
check_tagged "dfs-observers qun.pruned" "$work/expected" "$work/run/qun.pruned"

run bfs-observers "" longnames observers --bfs
expect <<'X'
QUN mono-threaded engine. Version: Engines: d20101124
* Count :          2 [pruned :          0] [deadlocks :          0] [stored states:          1]
Final size : 3
Exploration was interrupted because an error state was encountered!
Faulty atom : <b>,2ERROR
X
check_tagged "bfs-observers console" "$work/expected" "$work/run/out"
printf 'des(0, 2, 3)\n%24s\n(0, <B>, 1)\n(0, <A>, 2)\n' '' | expect
check_tagged "bfs-observers qun.aut" "$work/expected" "$work/run/qun.aut"

# A bounded exploration with named files.
run dfs-limit "" longnames --limit 2 --quiet --dfs --output lim
printf 'des(0, 1, 2)\n%24s\n(0, <A>, 1)\n' '' | expect
check_tagged "dfs-limit lim.aut" "$work/expected" "$work/run/lim.aut"

# Timed engine: default trace, random choice into a trace file, interactive listing.
run execute "" longnames --limit 100
printf '%s\n' "$logo" "scheduler [0ms] <A> lazy" "scheduler [0ms] <B> lazy" \
  "scheduler [0ms] <A> lazy" "scheduler [0ms] <B> lazy" "scheduler [0ms] deadlock!" | expect
check_tagged "execute" "$work/expected" "$work/run/out"

run simout "" longnames --simout t.txt --limit 100 --random
expect <<'X'
scheduler [0ms] , wait for 1804289ms, <B> lazy
scheduler [1804289ms] , wait for 2073044ms, <A> lazy
scheduler [2073044ms] , wait for 2140906ms, <B> lazy
scheduler [2140906ms] , wait for 2143111ms, <A> lazy
scheduler [2143111ms] deadlock!
X
check_tagged "simout t.txt" "$work/expected" "$work/run/t.txt"

run interactive '1\n2\n0\n' longnames --interactive
expect <<'X'
QUN mono-threaded engine. Version: Engines: d20101124
scheduler [0ms] 
Enter a new value for current time in lazy (0ms,_): List of legal interactions or internal ports at 1ms:
[1]    <B> lazy
[2]    <A> lazy
Enter interaction or internal port number (hit 0 to exit): <A> lazy
scheduler [1ms] 
Enter a new value for current time in lazy (1ms,_): Invalid choice!
Enter a new value for current time in lazy (1ms,_): 
Interactions computation error: deadlock found that does not exist! (there is an engine bug)
X
check_tagged "interactive" "$work/expected" "$work/run/out"

# Optimised loops.
run opt1 "" longnames --opt1
printf '%s\n' "$logo" "scheduler : <B>" "scheduler : <A>" "scheduler : <B>" "scheduler : <A>" \
  "scheduler : deadlock" | expect
check_tagged "opt1" "$work/expected" "$work/run/out"
run opt2 "" longnames --opt2
printf '%s\n' "$logo" "scheduler : <A>" "scheduler : <B>" "scheduler : <A>" "scheduler : <B>" \
  "Error or Deadlock!" | expect
check_tagged "opt2" "$work/expected" "$work/run/out"

# Step driver: the single-step listing and the legacy loop's trace with state texts.
if [ -x "$bin/longnames-step" ]; then
  run single-step '1\n1\n2\n' longnames-step --interactive
  expect <<'X'
QUN mono-threaded engine. Version: Engines: d20101124
List of legal connectors are : 
[1]    <B>
[2]    <A>
Enter connector number (Hit 0 to exit) : scheduler : <B>
List of legal connectors are : 
[1]    <B>
[2]    <A>
Enter connector number (Hit 0 to exit) : scheduler : <B>
List of legal connectors are : 
[1]    <A>
Enter connector number (Hit 0 to exit) : Invalid choice
Exiting ...

X
  check_tagged "single-step" "$work/expected" "$work/run/out"

  run legacy "" longnames-step --trace --limit 100
  expect <<'X'
QUN mono-threaded engine. Version: Engines: d20101124
scheduler [l: 0ms, r: 0ms] -> [l: 0ms, r: 0ms]choose <B> lazy , wait for 0ms, execute...
0 : <a>,0<b>,1
scheduler [l: 0ms, r: 0ms] -> [l: 0ms, r: 0ms]choose <A> lazy , wait for 0ms, execute...
1 : <a>,1<b>,1
scheduler [l: 0ms, r: 0ms] -> [l: 0ms, r: 0ms]choose <B> lazy , wait for 0ms, execute...
2 : <a>,1<b>,2
scheduler [l: 0ms, r: 0ms] -> [l: 0ms, r: 0ms]choose <A> lazy , wait for 0ms, execute...
3 : <a>,2<b>,2
scheduler [l: 0ms, r: 0ms] deadlock!
time : <processor time>
X
  check_tagged "legacy" "$work/expected" "$work/run/out"
fi

finish "limits-names: labels of 4,403 and state texts of 12,004 characters intact on every road"

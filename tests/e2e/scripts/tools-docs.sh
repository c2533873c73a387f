#!/usr/bin/env bash
# The worked example of docs/writing-models.md: the outputs the page shows must be what the
# example model and the tools really print. Arguments: bin folder, build folder, source folder.
. "$(dirname "$0")/lib.sh" "$@"
doc=$src/docs/writing-models.md

# expect NAME: the actual output in NAME.out must equal NAME.want, and every line of it must
# be quoted in the page.
expect() {
  check "$1" "$1.want" "$1.out"
  while IFS= read -r line; do
    grep -qF -- "$line" "$doc" || fail "$1: the page lacks: $line"
  done < "$1.want"
}

"$bin/doc-turnstile" > run.out
cat > run.want <<'T'
QUN mono-threaded engine. Version: Engines: d20101124
scheduler [0ms] top/pay/v:coin|g:coin lazy
scheduler [0ms] top/enter/v:push|g:pass lazy
scheduler [0ms] top/pay/v:coin|g:coin lazy
scheduler [0ms] top/enter/v:push|g:pass lazy
scheduler [0ms] deadlock!
T
expect run

"$bin/doc-turnstile" --limit 3 | tail -n 1 > limit.out
echo 'Execution limit size (3) reached!' > limit.want
expect limit

"$bin/doc-turnstile" --opt1 | sed -n '2p;$p' > opt1.out
printf '%s\n' 'scheduler : top/pay/v:coin|g:coin' 'scheduler : deadlock' > opt1.want
expect opt1

"$bin/doc-turnstile" --bfs --output ts > bfs.out
cat > bfs.want <<'T'
QUN mono-threaded engine. Version: Engines: d20101124
* Count :          5 [pruned :          0] [deadlocks :          1] [stored states:          0]
Final size : 5
T
expect bfs

# The transition file: checked by hand. The header "des(0, 4, 5)" is 13 bytes with its
# newline, so 24 spaces remain of the 38-byte placeholder.
{ printf 'des(0, 4, 5)\n%24s\n' ''
  printf '(0, top/pay/v:coin|g:coin, 1)\n(1, top/enter/v:push|g:pass, 2)\n'
  printf '(2, top/pay/v:coin|g:coin, 3)\n(3, top/enter/v:push|g:pass, 4)\n'; } > aut.want
cp ts.aut aut.out
expect aut
printf '%s\n' '0 : T,F,T,F,,0' '1 : F,T,F,T,,0' '2 : T,F,T,F,,1' '3 : F,T,F,T,,1' \
  '4 : T,F,T,F,,2' > state.want
cp ts.state state.out
check ts.state state.want state.out
[ "$(cat ts.deadlock)" = 4 ] || fail "ts.deadlock: $(cat ts.deadlock)"
[ -s ts.pruned ] && fail "ts.pruned is not empty"

"$bin/qun-lts-path" ts --deadlocks > path.out
printf '%s\n' 'path to deadlock state 4: 4 transitions' '0 : T,F,T,F,,0' \
  $'(0, top/pay/v:coin|g:coin, 1)\t1 : F,T,F,T,,0' $'(1, top/enter/v:push|g:pass, 2)\t2 : T,F,T,F,,1' \
  $'(2, top/pay/v:coin|g:coin, 3)\t3 : F,T,F,T,,1' $'(3, top/enter/v:push|g:pass, 4)\t4 : T,F,T,F,,2' \
  > path.want
expect path

# The limit operand of the example.
"$bin/doc-turnstile" 1 | tail -n 1 > one.out
echo 'scheduler [0ms] deadlock!' > one.want
check "turnstile 1" one.want one.out
[ "$("$bin/doc-turnstile" 1 | grep -c pay)" = 1 ] || fail "turnstile 1 pays more than once"
finish

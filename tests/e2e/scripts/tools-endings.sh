#!/usr/bin/env bash
# How the companion tools end on real explorations and on files cut short: --last after a run
# that recorded no error state, the base name and the reasons of "cannot open", getopt's
# prefixes, torn last lines, a header that claims too much, and output lost on a full device.
# Arguments: bin folder, build folder, source folder.
. "$(dirname "$0")/lib.sh" "$@"

"$bin/mutex" --bfs --output mb > /dev/null
"$bin/mutex" --dfs --output md > /dev/null
"$bin/pingpong" --dfs --output pp > /dev/null
"$bin/philosophers" 3 --bfs --output ph > /dev/null

# --- --last needs an error state: a breadth-first run never records the transition into it.
run_expecting last-bfs 1 "$bin/qun-lts-path" mb --last
err_is last-bfs "qun-lts-path: mb: the run recorded no error state (state 20, the target of the last transition, is not in the state file: a breadth-first exploration does not record the transition into its error state; explore depth-first to find the path to it)"
[ -s last-bfs.out ] && fail "last-bfs printed a path"
run_expecting last-finished 1 "$bin/qun-lts-path" pp.aut --last
err_is last-finished "qun-lts-path: pp.aut: the run recorded no error state (state 0, the target of the last transition, is not one)"
printf 'des(0, 0, 1)\n%24s\n' '' > lone.aut; printf '0 : a\n' > lone.state
run_expecting last-empty 1 "$bin/qun-lts-path" lone --last
err_is last-empty "qun-lts-path: lone: the run recorded no error state (the file records no transition)"
run_expecting last-dfs 0 "$bin/qun-lts-path" md --last
grep -q '^path to error state 43: 10 transitions$' last-dfs.out || fail "last-dfs: $(head -n 1 last-dfs.out)"
# Without the state file nothing tells: the last target is given as it is.
mkdir bare && cp mb.aut bare/
run_expecting last-bare 0 "$bin/qun-lts-path" bare/mb --last
grep -q '^path to state 20: ' last-bare.out || fail "last-bare: $(head -n 1 last-bare.out)"

# --- The base name, as the other tools take it; every "cannot open" says why.
run_expecting conv-base 0 "$bin/qun-lts-convert" pp
run_expecting conv-file 0 "$bin/qun-lts-convert" pp.aut
check "convert by base name" conv-file.out conv-base.out
printf '%s\n' 'des (0, 2, 2)' '(0, "top/go/a:p|b:q", 1)' '(1, "top/back/a:r", 0)' > want
check "convert pp" want conv-base.out
run_expecting check-base 0 "$bin/qun-lts-convert" --check pp
grep -qx 'pp.aut: consistent: 2 states, 2 transitions' check-base.out || fail "check-base: $(cat check-base.out)"
mkdir folder.aut
for tool in qun-lts-convert qun-lts-path qun-lts2dot; do
  extra=(); [ $tool = qun-lts-path ] && extra=(--last)
  run_expecting "$tool-missing" 1 "$bin/$tool" nothing "${extra[@]}"
  err_is "$tool-missing" "$tool: nothing.aut: cannot open: No such file or directory"
  run_expecting "$tool-folder" 1 "$bin/$tool" folder.aut "${extra[@]}"
  err_is "$tool-folder" "$tool: folder.aut: cannot open: Is a directory"
done
mkdir side && cp pp.aut side/ && mkdir side/pp.state
run_expecting side-folder 1 "$bin/qun-lts-path" side/pp --to 1
err_is side-folder "qun-lts-path: side/pp.state: cannot open: Is a directory"
run_expecting conv-outdir 1 "$bin/qun-lts-convert" pp -o no/such/x.aut
err_is conv-outdir "qun-lts-convert: no/such/x.aut: cannot open for writing: No such file or directory"
run_expecting dot-outdir 1 "$bin/qun-lts2dot" pp -o no/such/x.dot
err_is dot-outdir "qun-lts2dot: no/such/x.dot: cannot open for writing: No such file or directory"

# --- Options by getopt_long: unambiguous prefixes, values inline or apart, operands anywhere.
run_expecting prefix-path 0 "$bin/qun-lts-path" --dead ph --no-t
"$bin/qun-lts-path" ph --deadlocks --no-texts > want
check "qun-lts-path --dead --no-t" want prefix-path.out
run_expecting prefix-dot 0 "$bin/qun-lts2dot" --sh --max-s=20 ph --ti T
"$bin/qun-lts2dot" --short-labels --max-states 20 --title T ph > want
check "qun-lts2dot prefixes" want prefix-dot.out
run_expecting prefix-conv 0 "$bin/qun-lts-convert" --che pp
run_expecting prefix-recount 0 "$bin/qun-lts-convert" --rec --out=pp-strict pp
check "qun-lts-convert --rec --out=" conv-base.out pp-strict
run_expecting ambiguous 2 "$bin/qun-lts2dot" --s ph
err_is ambiguous "qun-lts2dot: option --s is ambiguous: --svg, --short-labels, --state-labels
Try 'qun-lts2dot --help' for more information."
run_expecting novalue 2 "$bin/qun-lts-path" ph --last=3
err_is novalue "qun-lts-path: option --last takes no value
Try 'qun-lts-path --help' for more information."
run_expecting missing-value 2 "$bin/qun-lts-convert" pp --output
err_is missing-value "qun-lts-convert: option --output needs a file name
Try 'qun-lts-convert --help' for more information."
run_expecting unknown 2 "$bin/qun-lts-convert" --bogus pp
err_is unknown "qun-lts-convert: unknown option --bogus
Try 'qun-lts-convert --help' for more information."
run_expecting dashdash 0 "$bin/qun-lts-convert" --check -- pp

# --- A run cut short: no header yet and the last record torn in the middle.
{ printf '%37s\n' ''; tail -n +3 ph.aut; } > whole.aut
{ printf '%37s\n' ''; tail -n +3 ph.aut | head -c -9; } > cut.aut
last=$(wc -l < cut.aut); last=$((last + 1))
warning="cut.aut:$last: the last line has no newline (the run was cut short): dropped"
{ printf '%37s\n' ''; tail -n +3 ph.aut | head -n -1; } > kept.aut
"$bin/qun-lts-convert" --recount kept.aut > want
run_expecting cut-recount 0 "$bin/qun-lts-convert" --recount cut.aut
err_is cut-recount "qun-lts-convert: warning: $warning"
check "--recount of a torn file" want cut-recount.out
cp ph.state cut.state; cp ph.deadlock cut.deadlock; cp ph.pruned cut.pruned
run_expecting cut-path 0 "$bin/qun-lts-path" cut --deadlocks
err_is cut-path "qun-lts-path: warning: $warning
qun-lts-path: note: cut.aut has no header: the exploration did not finish; the records are used as they are"
run_expecting cut-dot 0 "$bin/qun-lts2dot" cut
grep -q "^qun-lts2dot: warning: $warning\$" cut-dot.err || fail "cut-dot: $(cat cut-dot.err)"
# A torn state file too.
head -c -3 ph.state > cut.state
run_expecting cut-state 0 "$bin/qun-lts-path" cut --to 1
grep -q "^qun-lts-path: warning: cut.state:$(wc -l < ph.state): the last line has no newline" cut-state.err || fail "cut-state: $(cat cut-state.err)"
# A whole line that is malformed is still an error, torn end or not.
{ head -n 4 whole.aut; echo '(1, broken'; tail -n +5 cut.aut; } > broken.aut
run_expecting broken-recount 1 "$bin/qun-lts-convert" --recount broken.aut
grep -q '^broken.aut:5: expected a transition record' broken-recount.err || fail "broken-recount: $(cat broken-recount.err)"
[ -s broken-recount.out ] && fail "broken-recount wrote records"

# --- A header is not believed beyond its records, and a too large one is refused from it.
printf 'des(0, 1, 1000000000000)\n(0, a, 1)\n' > claims.aut
# At most 1 MB of output, should the count be believed.
# shellcheck disable=SC2016 # expanded by the inner shell
run_expecting claims 0 bash -c 'ulimit -f 1024; exec "$@"' - "$bin/qun-lts2dot" --max-states 0 claims
[ "$(wc -c < claims.out)" -lt 1000 ] || fail "claims: $(wc -c < claims.out) bytes of DOT"
grep -q 'label="claims\\n2 states, 1 transition"' claims.out || fail "claims: $(grep 'graph \[' claims.out)"
err_is claims "qun-lts2dot: note: the header announces 1000000000000 states, the files name only 2: only those are drawn"
printf 'des(0, 3, 1000000)\n%24s\n(0, a, 1)\n(1, broken\n' '' > refused.aut
run_expecting refused 1 "$bin/qun-lts2dot" refused
err_is refused "qun-lts2dot: refused has 1000000 states, more than the 500 a readable picture allows; raise the limit with --max-states N (0 for none)"
{ printf '%37s\n' ''; for i in 0 1 2 3 4 5 6 7; do echo "($i, a, $((i + 1)))"; done; echo '(broken'; } > open.aut
run_expecting refused-open 1 "$bin/qun-lts2dot" --max-states 4 open
err_is refused-open "qun-lts2dot: open has at least 5 states, more than the 4 a readable picture allows; raise the limit with --max-states N (0 for none)"

# --- Output lost on a full device: the reason, and status 1.
if [ -w /dev/full ]; then
  for t in "qun-lts-path ph --deadlocks" "qun-lts2dot ph" "qun-lts-convert ph" "qun-lts-convert --check ph" "qun-lts2dot --help"; do
    tool=${t%% *}
    # shellcheck disable=SC2086
    "$bin"/$t > /dev/full 2> full.err; rc=$?
    [ $rc = 1 ] || fail "$t > /dev/full: status $rc"
    printf '%s\n' "$tool: cannot write standard output: No space left on device" > full.want
    check "$t > /dev/full" full.want full.err
  done
  run_expecting full-conv-o 1 "$bin/qun-lts-convert" ph -o /dev/full
  err_is full-conv-o "qun-lts-convert: /dev/full: cannot write: No space left on device"
  run_expecting full-dot-o 1 "$bin/qun-lts2dot" ph --output=/dev/full
  err_is full-dot-o "qun-lts2dot: /dev/full: cannot write: No space left on device"
else
  echo "/dev/full is not writable here: lost output not checked"
fi

# Converted onto itself, the file is read whole before it is replaced, and keeps its mode.
cp pp.aut self.aut && chmod 640 self.aut
run_expecting self 0 "$bin/qun-lts-convert" self -o self.aut
check "converted onto itself" conv-base.out self.aut
[ "$(stat -c %a self.aut)" = 640 ] || fail "self.aut: mode $(stat -c %a self.aut)"
ls self.aut.* > /dev/null 2>&1 && fail "a temporary file was left beside self.aut"
# Standard input and pipes are read once: they are kept aside for the second pass.
run_expecting stdin-conv 0 "$bin/qun-lts-convert" --recount - < cut.aut
check "--recount from standard input" want stdin-conv.out
finish

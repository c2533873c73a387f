#!/usr/bin/env bash
# The companion tools under an address-space limit: the check and the recount read a file of a
# million records one record at a time and finish; the tools that must hold the records end with
# a message and status 1 instead of aborting (status 134). Runs alone; skipped (status 77) under
# sanitizers, whose shadow memory no address-space limit admits.
# Arguments: bin folder, build folder, source folder.
set -u
bin=$(cd "$1" && pwd)
if grep -q -- '-fsanitize' "$2/CMakeCache.txt" 2> /dev/null; then
  echo "built with sanitizers: no address-space limit can hold them, skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
say() { echo "--- $*"; fail=1; }
limit=40000  # KiB: the tools themselves, far less than the million records would take

# A finished breadth-first file of a million records, 54 MB; held whole it takes over 100 MB.
awk 'BEGIN { n = 1000000; h = sprintf("des(0, %d, %d)", n, n + 1)
             printf "%s\n%*s\n", h, 36 - length(h), ""
             for (i = 0; i < n; i++) printf "(%d, top/connector%d/atom:port|other:port, %d)\n", i, i % 7, i + 1 }' > big.aut
# The same run killed: no header, the last record torn.
{ printf '%37s\n' ''; tail -n +3 big.aut | head -c -20; } > cut.aut
# One record whose label alone is beyond the limit.
{ printf '%37s\n(0, ' ''; head -c 64000000 /dev/zero | tr '\0' a; printf ', 1)\n'; } > wide.aut

limited() { # name expected-status command...
  local name=$1 status=$2; shift 2
  ( ulimit -v $limit; exec "$@" ) > "$name.out" 2> "$name.err"
  local got=$?
  [ "$got" = "$status" ] || say "$name: exit status $got, expected $status ($(head -c 300 "$name.err"))"
}
err_is() { # name expected-stderr
  printf '%s\n' "$2" > "$1.want"
  cmp -s "$1.want" "$1.err" || { say "$1: standard error differs:"; diff -u "$1.want" "$1.err"; }
}

limited check 0 "$bin/qun-lts-convert" --check big.aut
[ "$(cat check.out)" = "big.aut: consistent: 1000001 states, 1000000 transitions" ] || say "check: $(cat check.out)"
limited convert 0 "$bin/qun-lts-convert" big -o big-strict.aut
[ "$(head -n 1 big-strict.aut)" = "des (0, 1000000, 1000001)" ] || say "convert: $(head -n 1 big-strict.aut)"
[ "$(tail -n 1 big-strict.aut)" = '(999999, "top/connector0/atom:port|other:port", 1000000)' ] || say "convert: $(tail -n 1 big-strict.aut)"
[ "$(wc -l < big-strict.aut)" = 1000001 ] || say "convert: $(wc -l < big-strict.aut) lines"
limited recount 0 "$bin/qun-lts-convert" --recount cut -o cut-strict.aut
err_is recount "qun-lts-convert: warning: cut.aut:1000001: the last line has no newline (the run was cut short): dropped"
[ "$(head -n 1 cut-strict.aut)" = "des (0, 999999, 1000000)" ] || say "recount: $(head -n 1 cut-strict.aut)"
limited recount-stdin 0 "$bin/qun-lts-convert" --recount - < cut.aut
cmp -s cut-strict.aut recount-stdin.out || say "recount from standard input differs"

limited path 1 "$bin/qun-lts-path" big --to 7
err_is path "qun-lts-path: out of memory"
limited dot 1 "$bin/qun-lts2dot" --max-states 0 big
err_is dot "qun-lts2dot: out of memory"
[ -s dot.out ] && say "dot wrote a graph"
limited wide 1 "$bin/qun-lts-convert" --recount wide
err_is wide "qun-lts-convert: out of memory"
exit $fail

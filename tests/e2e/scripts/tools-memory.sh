#!/usr/bin/env bash
# The companion tools under an address-space limit: the check and the recount read a file of a
# million records one record at a time and finish; the tools that must hold the records end with
# a message and status 1 instead of aborting (status 134). Runs alone; skipped (status 77) under
# sanitizers, whose shadow memory no address-space limit admits.
# Arguments: bin folder, build folder, source folder.
. "$(dirname "$0")/lib.sh" "$@"
if grep -q -- '-fsanitize' "$build/CMakeCache.txt" 2> /dev/null; then
  echo "built with sanitizers: no address-space limit can hold them, skipped"
  exit 77
fi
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
# shellcheck disable=SC2016 # expanded by the inner shell
  run_expecting "$1" "$2" bash -c 'ulimit -v "$0" && exec "$@"' "$limit" "${@:3}"
}

limited check 0 "$bin/qun-lts-convert" --check big.aut
[ "$(cat check.out)" = "big.aut: consistent: 1000001 states, 1000000 transitions" ] || fail "check: $(cat check.out)"
limited convert 0 "$bin/qun-lts-convert" big -o big-strict.aut
[ "$(head -n 1 big-strict.aut)" = "des (0, 1000000, 1000001)" ] || fail "convert: $(head -n 1 big-strict.aut)"
[ "$(tail -n 1 big-strict.aut)" = '(999999, "top/connector0/atom:port|other:port", 1000000)' ] || fail "convert: $(tail -n 1 big-strict.aut)"
[ "$(wc -l < big-strict.aut)" = 1000001 ] || fail "convert: $(wc -l < big-strict.aut) lines"
limited recount 0 "$bin/qun-lts-convert" --recount cut -o cut-strict.aut
err_is recount "qun-lts-convert: warning: cut.aut:1000001: the last line has no newline (the run was cut short): dropped"
[ "$(head -n 1 cut-strict.aut)" = "des (0, 999999, 1000000)" ] || fail "recount: $(head -n 1 cut-strict.aut)"
limited recount-stdin 0 "$bin/qun-lts-convert" --recount - < cut.aut
cmp -s cut-strict.aut recount-stdin.out || fail "recount from standard input differs"

limited path 1 "$bin/qun-lts-path" big --to 7
err_is path "qun-lts-path: out of memory"
limited dot 1 "$bin/qun-lts2dot" --max-states 0 big
err_is dot "qun-lts2dot: out of memory"
[ -s dot.out ] && fail "dot wrote a graph"
limited wide 1 "$bin/qun-lts-convert" --recount wide
err_is wide "qun-lts-convert: out of memory"
finish

#!/usr/bin/env bash
# An exploration stopped by SIGINT or SIGTERM keeps what it found: it prints the summary with
# "Exploration was interrupted by a signal.", exits with 130 or 143, and leaves files that
# agree with their header: as many transition records as the header counts, every state
# number below the header's state count, which is the final size, and one state record per
# state, numbered in order (philosophers prune nothing, so breadth first lists the states
# still queued as well). A SIGINT that the caller ignores stays ignored.
#   explore-interrupt.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
# Background jobs of a shell without job control ignore SIGINT; with it they do not.
set -m

# Far more states than any run gets through before the signal.
model="philosophers 16"

for order in dfs bfs; do
  for sig in INT TERM; do
    dir=$order-$sig
    mkdir "$dir"
    (cd "$dir" && exec "$bin/"$model --$order --output run > out 2> err < /dev/null) &
    pid=$!
    wait_started "$dir/run.aut" || fail "$order $sig: the exploration did not start"
    sleep 0.3
    kill -s "$sig" "$pid"
    wait "$pid"
    status=$?
    expected=$([ "$sig" = INT ] && echo 130 || echo 143)
    [ "$status" = "$expected" ] || fail "$order $sig: status $status, expected $expected"
    [ -s "$dir/err" ] && fail "$order $sig: standard error: $(head -c 200 "$dir/err")"
    check_interrupted "$dir" "$order $sig"
  done
done

# Without output files the console is the same and so is the status.
mkdir quiet
(cd quiet && exec "$bin/"$model --dfs --disable-output > out 2> err < /dev/null) &
pid=$!
# The progress line comes from the exploration itself, after its signal handlers are in place.
wait_until 30 grep -q Count quiet/out || fail "--disable-output: the exploration did not start"
kill -s INT "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] || fail "--disable-output: status $status, expected 130"
tr '\r' '\n' < quiet/out | grep -qx 'Exploration was interrupted by a signal.' ||
  fail "--disable-output: no interruption line"
[ -n "$(ls quiet | grep -v '^out$\|^err$')" ] && fail "--disable-output: files written"

# An ignored SIGINT: the run goes on until SIGTERM ends it.
mkdir ignored
(cd ignored && trap '' INT && exec "$bin/"$model --bfs --output run > out 2> err < /dev/null) &
pid=$!
wait_started ignored/run.aut || fail "ignored SIGINT: the exploration did not start"
kill -s INT "$pid"
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "ignored SIGINT: the run stopped"
kill -s TERM "$pid"
wait "$pid"
status=$?
[ "$status" = 143 ] || fail "ignored SIGINT: status $status, expected 143 (after SIGTERM)"
check_interrupted ignored "ignored SIGINT"

finish

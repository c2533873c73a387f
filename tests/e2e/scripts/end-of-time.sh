#!/usr/bin/env bash
# A timed run that reaches the last representable date (2147483647 us) once ended with
# "deadlock!", although the model could still move: its windows only opened beyond that date.
# It now ends with a message of its own; a real deadlock is still reported as one.
#   end-of-time.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
ending='end of representable time reached! (dates stop at 2147483647 us)'

# Periodic windows of a few milliseconds, turns enough for the whole of representable time.
$bin/relay 1000000000 1000000000 --random --seed 3 --limit 1500000 --simout "$work/long" \
  > /dev/null < /dev/null || fail "relay: status $?"
last=$(tail -n 1 "$work/long")
[ "$last" = "scheduler [2147483ms] $ending" ] || fail "relay: ended with: $last"
grep -q 'deadlock!' "$work/long" && fail "relay: a deadlock was reported"

# Quiet: the ending is silent, like the other endings.
$bin/relay 1000000000 1000000000 --random --seed 3 --limit 1500000 --quiet > "$work/quiet" \
  < /dev/null
[ "$(tail -n 1 "$work/quiet")" = 'QUN mono-threaded engine. Version: Engines: d20101124' ] ||
  fail "relay --quiet: wrote a trace: $(tail -n 1 "$work/quiet")"

# The turns used up long before the end of time: a real deadlock.
$bin/relay --random --seed 3 > "$work/short" < /dev/null
[ "$(tail -n 1 "$work/short")" = 'scheduler [38ms] deadlock!' ] ||
  fail "relay: the real deadlock is gone: $(tail -n 1 "$work/short")"
finish

#!/usr/bin/env bash
# Endless words on the console: both dialogues once kept every character of a word, so that
# `browse-step --interactive < /dev/zero` grew until it aborted. A word is now kept only up to
# a bound; the rest is read and dropped, and the dialogue answers as it does to any long word.
# Each run reads one word of 120 MB in 64 MB of address space, then the answer 0.
#   input-words.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# The sanitizers reserve far more address space than the bound: nothing to measure there.
if grep -q __asan_init "$bin/prodcons" 2> /dev/null; then
  echo "sanitized build: skipped"
  exit 0
fi

feed() { head -c 120000000 /dev/zero | tr '\0' "$1"; printf '\n0\n0\n'; }
run() { # expected-last-line word-character command...
  local want=$1 char=$2
  shift 2
  feed "$char" | (ulimit -v 65536; "$@" > "$work/out" 2> "$work/err")
  local status=$?
  [ $status = 0 ] || fail "$* ('$char'): status $status: $(head -c 200 "$work/err")"
  local last
  last=$(tail -n 1 "$work/out" | head -c 300)
  [ -z "$want" ] || [ "${last%"$want"}" != "$last" ] || fail "$* ('$char'): ended with: $last"
}

run "" x $bin/browse-step --interactive
grep -q 'Exiting \.\.\.$' "$work/out" || fail "browse-step: no exit"
# A number that goes on past the bound is out of range: the single-step run ends at once.
run "" 7 $bin/browse-step --interactive
grep -q '^Enter connector number (Hit 0 to exit) : Invalid choice$' "$work/out" ||
  fail "browse-step: the long number was not refused"

# The timed dialogue refuses the word (a number that long is out of range), then takes 0 as
# the date and 0 as the end of the run.
stop='Interactions computation error: deadlock found that does not exist! (there is an engine bug)'
for char in x 9; do
  run "$stop" $char $bin/prodcons --interactive
  [ "$(grep -c 'Invalid choice!' "$work/out")" = 1 ] ||
    fail "prodcons ('$char'): the long word was not refused once"
done
finish

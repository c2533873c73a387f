#!/usr/bin/env bash
# Feeds generated input to the interactive dialogues (the timed engine's two phases and the
# single-step loop) of sanitized model executables. Each input is a random sequence of words
# (commands, numbers in and out of range, huge numbers, long words, control bytes) cut off at a
# random point, often in the middle of a word. Every run must end with status 0 within the time
# bound, without a signal or a sanitizer report.
#   dialogue-fuzz.sh BIN_DIR SECONDS [SEED]
set -u
bin=$1
. "$(dirname "$0")/../e2e/scripts/lib.sh" --bounds-only "$bin"
bound=$(hang_bound 20)
seconds=$2
RANDOM=${3:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

commands=(
  "prodcons --interactive"
  "prodcons --interactive --seed 99999999999"
  "relay --interactive"
  "relay --interactive --limit 40"
  "pingpong --interactive"
  "philosophers --interactive"
  "browse-step --interactive"
  "browse-step plain --interactive"
  "browse-step 0 --interactive"
  "browse-step --interactive --quiet"
)
long=$(printf 'a%.0s' $(seq 1 300))
words=(l c p r 0 1 2 3 4 -1 -0 +2 5x 12abc 9 10 11 "" list cx print random
  99999999999999999999 -9223372036854775809 2147483648 4294967297 1e9 0x10 "$long"
  "p a.b.c" "c -.-.x" "c -" "p n" "c counters" "p ." "c ." ". . ." "$(printf '\001\377')")

make_input() { # file
  local n=$((RANDOM % 40)) i out="" w
  for ((i = 0; i < n; i++)); do
    w=${words[RANDOM % ${#words[@]}]}
    case $((RANDOM % 4)) in
      0) out+="$w"$'\n' ;;
      1) out+="$w " ;;
      2) out+="$w"$'\t' ;;
      3) out+=$'\n'"$w"$'\n\n' ;;
    esac
  done
  # End of input anywhere, often in the middle of a word.
  local cut=${#out}
  [ "$cut" -gt 0 ] && [ $((RANDOM % 2)) -eq 0 ] && cut=$((RANDOM % (cut + 1)))
  printf '%s' "${out:0:cut}" > "$1"
}

runs=0
failed=0
start=$SECONDS
batch=200
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
while [ $((SECONDS - start)) -lt "$seconds" ]; do
  list="$work/list"
  : > "$list"
  for ((k = 0; k < batch; k++)); do
    f="$work/in.$k"
    make_input "$f"
    echo "$k ${commands[RANDOM % ${#commands[@]}]}" >> "$list"
  done
  # shellcheck disable=SC2016
  xargs -P "$(nproc)" -L 1 bash -c '
    k=$1; shift
    timeout -k 5 "'"$bound"'" "'"$bin"'/$1" "${@:2}" < "'"$work"'/in.$k" > "'"$work"'/out.$k" 2> "'"$work"'/err.$k"
    s=$?
    if [ $s -ne 0 ] || grep -q "Sanitizer\|runtime error" "'"$work"'/err.$k"; then
      echo "FAIL status $s: $*  (input saved as dialogue-failure.$k)"
      cp "'"$work"'/in.$k" "dialogue-failure.$k"
      echo "input:"; od -c "'"$work"'/in.$k" | head -n 20
      head -n 20 "'"$work"'/err.$k"
    fi' _ < "$list" > "$work/report"
  runs=$((runs + batch))
  if [ -s "$work/report" ]; then
    cat "$work/report"
    failed=$((failed + $(grep -c '^FAIL' "$work/report")))
  fi
done
echo "dialogue: $runs runs, $failed failures"
[ "$failed" -eq 0 ]

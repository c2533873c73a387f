#!/usr/bin/env bash
# Command-line soak: thousands of seeded random argument vectors (known options and their
# prefixes, short forms, junk, missing arguments, numbers beyond 32 bits, very long or
# unopenable output names) against models whose runs end by themselves in every mode: the
# counters model with the engine's own entry, and the browse model with the step driver's
# (every other vector). Each run, in a folder of its own and under a time bound, must end with
# status 0, 1 or 255, never by a signal or a sanitizer report.
#   soak-cli.sh BIN_DIR BUILD_DIR SOURCE_DIR      SOAK_RUNS (default 6000) and SOAK_SEED.
. "$(dirname "$0")/lib.sh" "$@"
runs=${SOAK_RUNS:-6000}
RANDOM=${SOAK_SEED:-4242}
[ -x "$bin/counters" ] || { fail "no counters model in $bin"; finish; }
models=(counters)
[ -x "$bin/browse-step" ] && models+=(browse-step)

long=$(printf 'n%.0s' $(seq 1 300))
options=(--execute --explore --realtime --random --quiet --trace --dfs --bfs --interactive
  --opt1 --opt2 --disable-output --help --output --limit --simout --seed
  --exe --exp --ex --re --r --q --tr --d --b --i --op --opt --dis --o --l --s --se --h
  -o -l -s -r -h -x -q -lx -o"$long" --limit= --seed= --output= --simout= --limit=7
  --seed=-3 --output=run "--outp=$long" --nothing --explorer --dfs=1 -- - --- --=x)
values=(0 1 -1 7 42 2147483647 2147483648 -2147483649 4294967297 99999999999999999999
  -99999999999999999999 9223372036854775808 abc 12abc " 5" "" run a/b/c "$long"
  "$long$long$long$long" "$long/x" . .. "x y" "-" "--" "%s%n%d" "$(printf '\001\377')")

# small_size WORD: true unless the browse model would take WORD as a size above 7 (it takes
# its last number operand, as strtol reads it, up to 1000000000; its states grow as the cube).
small_size() {
  local digits
  [[ $1 =~ ^[[:space:]]*\+?0*([0-9]*)$ ]] || return 0
  digits=${BASH_REMATCH[1]}
  [ ${#digits} -gt 10 ] || [ $((10#${digits:-0})) -le 7 ] || [ $((10#$digits)) -gt 1000000000 ]
}

# Writes vector k: the model, then its two sizes. The counters model takes its first two number
# operands, so no later number changes them; the browse model takes its last one, so a number
# that it would take as a larger size is written as 7. Wall-clock time and random choice are
# never combined: random dates would make the run wait for real.
make_vector() {
  local k=$1 n=$((RANDOM % 8)) i w wall=0 rnd=0 model
  model=${models[k % ${#models[@]}]}
  {
    printf '%s\0' "$model" 2 3
    for ((i = 0; i < n; i++)); do
      case $((RANDOM % 3)) in
        0 | 1)
          w=${options[RANDOM % ${#options[@]}]}
          case $w in
            --realtime | --re) [ $rnd = 1 ] && continue; wall=1 ;;
            --random) [ $wall = 1 ] && continue; rnd=1 ;;
          esac
          printf '%s\0' "$w" ;;
        2)
          w=${values[RANDOM % ${#values[@]}]}
          [ "$model" = browse-step ] && ! small_size "$w" && w=7
          printf '%s\0' "$w" ;;
      esac
    done
  } > "$work/v.$k"
}

for ((k = 0; k < runs; k++)); do make_vector "$k"; done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
bound=$(hang_bound 20)
seq 0 $((runs - 1)) | xargs -P "$(nproc 2>/dev/null || echo 2)" -n 50 bash -c '
  for k in "$@"; do
    mapfile -d "" args < "'"$work"'/v.$k"
    d="'"$work"'/r.$k"
    mkdir "$d"
    (cd "$d" && timeout -k 5 "'"$bound"'" "'"$bin"'/${args[0]}" "${args[@]:1}" < /dev/null > out 2> err)
    s=$?
    echo "$s" >> "'"$work"'/statuses.$$"
    if { [ $s -ne 0 ] && [ $s -ne 1 ] && [ $s -ne 255 ]; } ||
       grep -q "Sanitizer\|runtime error" "$d/err"; then
      line=$(printf "FAIL status %s:" "$s"; printf " [%s]" "${args[@]}")
      printf "%s\n%s\n" "$line" "$(head -n 5 "$d/err")"
    fi
    rm -rf "$d"
  done' _ > "$work/report"

if [ -s "$work/report" ]; then
  head -n 60 "$work/report"
  fail "soak-cli: $(grep -c '^FAIL' "$work/report") of $runs argument vectors failed"
  finish
fi
echo "soak-cli: $runs argument vectors, all ended with status 0, 1 or 255 (status: count)"
cat "$work"/statuses.* | sort -n | uniq -c | awk '{printf "  %s: %s\n", $2, $1}'
finish

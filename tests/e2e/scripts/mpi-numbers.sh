#!/usr/bin/env bash
# When the state numbers run out, the distributed explorer ends as the ordinary program does:
# the last number is given, the run stops at the first transition after the one that took
# it (whether that transition leads to a new state or not), the states found and not expanded
# are listed in the state file, the summary ends with "Exploration ran out of state numbers.",
# the header counts what the files hold, and the status is 4. It used to call MPI_Abort at
# 2^31 states ("too many states"), leaving unfinished files.
#
# Without making 4294967295 states: QUN_MPI_STATE_NUMBERS lowers the bound for the test, and
# the ending the ordinary program would reach at that bound is computed from its full run:
# its files are in breadth-first order, so the ending keeps the records up to the transition
# that discovered the last numbered state, the state records of the numbers below the bound,
# the pruned records of those states and the deadlocks of the states expanded.
#   mpi-numbers.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
mpi_setup

# expected DIR FULL BOUND: the files, summary and status of the ordinary ending at BOUND.
expected() {
  local dir=$1 full=$2 bound=$3
  mkdir -p "$dir"
  # Transition records in order, without the header and the rest of the placeholder line.
  tail -n +3 "$full/run.aut" > "$dir/records"
  local total last source
  total=$(wc -l < "$dir/records")
  # The record that discovered state bound - 1 (none for state 0), and the one after it.
  last=$(awk -v t="$((bound - 1))" '{ to = $NF; sub(/\)$/, "", to) } to + 0 == t { print NR; exit }' \
    "$dir/records")
  [ "$bound" = 1 ] && last=0
  if [ -z "$last" ] || [ "$last" = "$total" ]; then
    # No number ran out, or nothing came after the last one: the full run.
    cp "$full"/run.* "$full/status" "$dir/"
    console_of "$full/out" > "$dir/summary"
    return
  fi
  source=$(sed -n "$((last + 1))p" "$dir/records" | sed 's/^(\([0-9]*\), .*/\1/')
  local header="des(0, $last, $bound)"
  { printf '%s\n%*s\n' "$header" $((36 - ${#header})) ''; head -n "$last" "$dir/records"; } \
    > "$dir/run.aut"
  awk -F ' : ' -v b="$bound" '$1 + 0 < b' "$full/run.state" > "$dir/run.state"
  local listed pruned count deadlocks
  listed=$(wc -l < "$dir/run.state")
  pruned=$((bound - listed))
  head -n "$pruned" "$full/run.pruned" > "$dir/run.pruned"
  awk -v s="$source" '$1 + 0 <= s' "$full/run.deadlock" > "$dir/run.deadlock"
  deadlocks=$(wc -l < "$dir/run.deadlock")
  count=$(awk -F ' : ' -v s="$source" '$1 + 0 <= s' "$full/run.state" | wc -l)
  {
    head -n 1 "$full/out"
    printf '* Count : %10d [pruned : %10d] [deadlocks : %10d] [stored states: %10d]\n' \
      "$count" "$pruned" "$deadlocks" $((listed - count))
    printf 'Final size : %d\nExploration ran out of state numbers.\n' "$bound"
  } > "$dir/summary"
  echo 4 > "$dir/status"
}

# distributed DIR PROCESSES ROUND BOUND MODEL ARGS...
distributed() {
  local dir=$1 np=$2 round=$3 bound=$4
  run_in "$dir" env QUN_MPI_STATE_NUMBERS="$bound" QUN_MPI_ROUND="$round" timeout 300 \
    mpirun --oversubscribe -x QUN_MPI_STATE_NUMBERS -x QUN_MPI_ROUND -np "$np" \
    "$bin/${5}-mpi" "${@:6}" --bfs --output run
  console_of "$dir/out" > "$dir/summary"
}

n=0
# model and arguments | bounds, to which come the bounds at the full run's number of states
# (The oracle needs a full run that ends without an error state.)
for c in "philosophers 4|1 7" "mutex 0|2 6"; do
  IFS='|' read -r model bounds <<< "$c"
  read -r -a words <<< "$model"
  name=${model// /-}
  run_in "$name/full" "$bin/${words[0]}" "${words[@]:1}" --bfs --output run
  states=$(sed -n 's/^des(0, [0-9]*, \([0-9]*\))$/\1/p' "$name/full/run.aut")
  for bound in $bounds $((states - 1)) "$states" $((states + 1)); do
    [ "$bound" -ge 1 ] || continue
    expected "$name/want-$bound" "$name/full" "$bound"
    for run in "1 4096" "3 2"; do
      read -r np round <<< "$run"
      dir=$name/got-$bound-$np-$round
      distributed "$dir" "$np" "$round" "$bound" "${words[@]}"
      n=$((n + 1))
      what="$model, $bound numbers, $np processes, rounds of $round"
      for f in status summary run.aut run.state run.pruned run.deadlock; do
        check "$what: $f" "$name/want-$bound/$f" "$dir/$f"
      done
      grep -q '^qun: ' "$dir/err" && fail "$what: $(grep '^qun: ' "$dir/err")"
      if [ "$(cat "$dir/status")" = 4 ]; then
        "$bin/qun-lts-convert" --check "$dir/run.aut" > /dev/null 2>&1 ||
          fail "$what: the transition file disagrees with its header"
      fi
    done
  done
done
finish "mpi-numbers: $n runs ended where the numbers ran out"

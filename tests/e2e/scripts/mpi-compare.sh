#!/usr/bin/env bash
# The distributed breadth-first explorer must write what the single-process breadth-first run
# writes: for every case below, run with 1, 2 and 4 processes, the four files, the exit
# status, standard error and the console without its progress lines (spinner and "Count"
# lines, which differ) are byte-identical to those of the ordinary program. The cases cover
# deadlocks (philosophers, counters), no deadlock (tokenring), sub-compounds, exported ports
# and priorities (hierarchy), pingpong, an error state (mutex 1 and 2), pruned states (mutex 0
# and 5), exploration against the model's semantics (the fixtures timedgo, datamove and
# ringdata, whose counts counts-explore.sh checks by hand), each
# without a limit and with limits that stop before, at and after a level's end, at the first
# item and past the last; every case also with rounds of two states per process, so that a
# level takes several rounds. With --disable-output no file is created and the console is
# the same.
#   mpi-compare.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
mpi_setup

# compare MODEL ARGS...: the single-process run against 1, 2 and 4 processes, and against 3
# processes expanding at most 2 states each per round (so that levels take several rounds).
compare() {
  local model=$1 what="$*"
  run_in seq "$bin/$model" "${@:2}" --bfs --output run
  for np in 1 2 4 3r; do
    mpi_run par "$np" "$bin/$model-mpi" "${@:2}" --bfs --output run
    same_run "$what, $np processes" seq par
  done
}

cases=(
  "philosophers 4"
  "philosophers 7"
  "counters 3 4"
  "counters 1 1"
  "tokenring 4"
  "hierarchy"
  "pingpong"
  "mutex 0"
  "mutex 1"
  "mutex 2"
  "mutex 5"
  "datamove"
  "timedgo"
  "ringdata"
  # Timed, on a grid: Fischer safe (B > A) and unsafe (B <= A, stopped at the error state),
  # states whose urgency is missed between grid dates (prodcons and relay on 3 ms), plain
  # deadlocks (relay on 1 ms), and a model without clocks, explored untimed after one notice.
  "fischer 3 1 2 --time-step 1ms"
  "fischer 2 2 4 --time-step 1ms"
  "fischer 2 2 2 --time-step 1ms"
  "fischer 3 2 1 --time-step 1ms"
  "prodcons --time-step 1ms"
  "prodcons --time-step 3ms"
  "relay --time-step 1ms"
  "relay 2 3 --time-step 3ms"
  "relay 1 1 --time-step 2ms"
  "philosophers 3 --time-step 1ms"
)
for c in "${cases[@]}"; do
  read -r -a words <<< "$c"
  compare "${words[@]}"
done
# The counts of ringdata, taken by hand (see counts-explore.sh), on any number of processes:
# once a connector there read what an earlier transition from the same state had handed down.
for np in 1 2 4; do
  mpi_run par $np "$bin/ringdata-mpi" --bfs --output run
  [ "$(head -n 1 par/run.aut)" = "des(0, 6, 4)" ] ||
    fail "ringdata, $np processes: $(head -n 1 par/run.aut), expected des(0, 6, 4)"
done
# Limits: the first item, a few inside levels, a level's end, and past the last item (64).
for l in 1 2 3 10 63 64 65; do compare counters 3 4 --limit "$l"; done
for l in 1 12 200; do compare philosophers 7 --limit "$l"; done
for l in 4 17 30; do compare mutex 2 --limit "$l"; done
for l in 5 9 40; do compare mutex 0 --limit "$l"; done
for l in 1 7 100 1239 1240 1241; do compare fischer 3 1 2 --time-step 1ms --limit "$l"; done
compare tokenring 4 --limit 0
compare tokenring 4 --limit -3

# A clock's bound that grows after its values were merged past the old one stops the timed
# run with status 5, naming the clock. On one process the run is the single-process one, file
# for file (mpirun adds its own lines on standard error after a failing status); on several,
# the processes learn bounds from the states each expands, so the run stops, as soon as one of
# them sees the bound grow, at a state of its own.
run_in seq "$bin/latebound" --bfs --time-step 1ms --output run
[ "$(cat seq/status)" = 5 ] || fail "latebound: status $(cat seq/status), not 5"
for np in 1 2 4; do
  mpi_run par $np "$bin/latebound-mpi" --bfs --time-step 1ms --output run
  [ "$(cat par/status)" = 5 ] || fail "latebound, $np processes: status $(cat par/status), not 5"
  grep -q "^qun: timed exploration stopped: the largest bound of clock 'a.x' grew to 9000us" par/err ||
    fail "latebound, $np processes: no stop naming the clock: $(head -n 3 par/err)"
  [ "$(grep -c '^qun:' par/err)" = 1 ] || fail "latebound, $np processes: $(grep -c '^qun:' par/err) lines of ours on standard error"
  [ $np = 1 ] || continue
  for f in run.aut run.state run.pruned run.deadlock; do
    cmp -s "seq/$f" "par/$f" || fail "latebound, 1 process: $f differs"
  done
  cmp -s seq/err <(grep '^qun:' par/err) || fail "latebound, 1 process: standard error differs"
  cmp -s <(console_of seq/out) <(console_of par/out) || fail "latebound, 1 process: console differs"
done

# An atom whose setState misreads its own text gets the same one warning, from one process (the
# files may differ: a misread state is explored wrongly, and the explorers restore differently).
run_in seq "$bin/misread" --bfs --disable-output
for np in 1 3; do
  mpi_run par $np "$bin/misread-mpi" --bfs --disable-output
  cmp -s seq/err par/err || fail "misread, $np processes: standard error differs: $(cat par/err)"
  [ "$(wc -l < par/err)" = 1 ] || fail "misread, $np processes: $(wc -l < par/err) lines on standard error"
done

# Without output files: nothing is created, and the console is the same.
run_in seq "$bin/mutex" 0 --bfs --disable-output
for np in 1 3; do
  mpi_run par $np "$bin/mutex-mpi" 0 --bfs --disable-output
  [ "$(ls par)" = "$(printf 'err\nout\nstatus')" ] || fail "--disable-output, $np processes: files $(ls par | tr '\n' ' ')"
  cmp -s <(console_of seq/out) <(console_of par/out) ||
    fail "--disable-output, $np processes: console differs"
  cmp -s seq/status par/status || fail "--disable-output, $np processes: status differs"
done

finish

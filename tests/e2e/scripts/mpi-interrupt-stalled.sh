#!/usr/bin/env bash
# The distributed program, as the ordinary one: a stop signal that comes while process 0 is
# blocked writing to a reader that does not read (a FIFO held open and never read) still ends
# the run. The reader gets 3 seconds to take the rest; then what it has not taken is dropped
# and named on standard error, the transition file agrees with its header, and the status is
# that of the signal. The signal may go to process 0 itself or to another process, which
# tells process 0. The fault was a run that never ended.
#   mpi-interrupt-stalled.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
mpi_setup
set -m

reason="its reader did not take it all within 3 seconds of the stop signal"

# Each process leaves its process id under its rank, and becomes the program.
cat > wrap << 'EOF'
#!/bin/sh
echo $$ > "pid.${OMPI_COMM_WORLD_RANK:-0}"
exec "$@"
EOF
chmod +x wrap

# stalled_run NAME PROCESSES SIGNAL TARGET STALLED: PROCESSES 0 runs without mpirun; TARGET is
# the rank that gets the signal. Leaves the status in NAME, or a verdict when it did not end.
stalled_run() {
  local name=$1 np=$2 sig=$3 target=$4 stalled=$5 pid i
  mkdir "$name"
  cd "$name" || return
  mkfifo "run.$stalled"
  printf "qun: cannot write output file 'run.%s': %s\n" "$stalled" "$reason" > want-err
  # Held open for reading and writing, never read: the writer blocks once the FIFO is full.
  exec 3<> "run.$stalled"
  if [ "$np" = 0 ]; then
    ../wrap "$bin/philosophers-mpi" 16 --bfs --output run > out 2> err < /dev/null &
  else
    mpirun --oversubscribe -np "$np" ../wrap "$bin/philosophers-mpi" 16 --bfs --output run \
      > out 2> all-err < /dev/null &
  fi
  pid=$!
  for ((i = 0; i < 1200; i++)); do
    [ -s pid.0 ] && [ -s "pid.$target" ] && in_pipe_write "$(cat pid.0)" && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
  done
  if ! [ -s pid.0 ] || ! in_pipe_write "$(cat pid.0)"; then
    echo "process 0 never blocked on the FIFO" > verdict
  fi
  kill -s "$sig" "$(cat "pid.$target")"
  await_end "$pid" "$(hang_bound 120)" || echo "still running $(hang_bound 120) seconds after the signal" > verdict
  wait "$pid" 2> /dev/null
  echo $? > status
  exec 3<&-
  # mpirun adds its own lines; the program's are those that begin with its name.
  [ -f all-err ] && grep '^qun: ' all-err > err
  cd "$work" || exit 1
}

# Cases: name, processes (0: without mpirun), signal, rank signalled, the list that stalls.
while read -r name np sig target stalled; do
  stalled_run "$name" "$np" "$sig" "$target" "$stalled"
  check_stalled "$name" "$sig"
done << 'CASES'
alone-state-term 0 TERM 0 state
three-state-term-0 3 TERM 0 state
three-state-term-1 3 TERM 1 state
three-state-int-2 3 INT 2 state
CASES

finish

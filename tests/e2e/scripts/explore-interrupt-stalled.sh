#!/usr/bin/env bash
# A stop signal that comes while a write is blocked on a reader that does not read (a FIFO
# held open and never read) still stops the exploration at once: the first SIGINT or SIGTERM
# is enough. The reader gets 3 seconds to take the rest; then what it has not taken is
# dropped and named on standard error, the header is completed (the transition file is a
# regular file and agrees with it), and the status is that of the signal.
#   explore-interrupt-stalled.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
set -m

reason="its reader did not take it all within 3 seconds of the stop signal"

# wait_blocked PID: until the process waits in a write to a pipe (the FIFO holds 64 KiB), or
# 20 seconds where the kernel does not tell.
wait_blocked() {
  local i
  for ((i = 0; i < 400; i++)); do
    case $(cat "/proc/$1/wchan" 2> /dev/null) in *pipe_write*) return ;; esac
    sleep 0.05
  done
}

# stalled_run NAME ORDER SIGNAL STALLED: the run in the folder NAME, leaving its status there
# (or a verdict when it did not stop). Not in a subshell: without job control its background
# job would ignore SIGINT.
stalled_run() {
  local name=$1 order=$2 sig=$3 stalled=$4 target pid
  mkdir "$name"
  cd "$name" || return
  if [ "$stalled" = stdout ]; then
    mkfifo pipe
    target=pipe
    printf 'qun: cannot write standard output: %s\n' "$reason" > want-err
  else
    mkfifo "run.$stalled"
    target=out
    printf "qun: cannot write output file 'run.%s': %s\n" "$stalled" "$reason" > want-err
  fi
  # Held open for reading and writing, never read: the writer blocks once the FIFO is full.
  if [ "$stalled" = stdout ]; then exec 3<> pipe; else exec 3<> "run.$stalled"; fi
  "$bin/philosophers" 16 --$order --output run > "$target" 2> err < /dev/null &
  pid=$!
  wait_blocked "$pid"
  kill -s "$sig" "$pid"
  await_end "$pid" 60 || echo "still running 60 seconds after the first signal" > verdict
  wait "$pid" 2> /dev/null
  echo $? > status
  exec 3<&-
  cd "$work" || exit 1
}

# Cases: name, traversal, signal, the output that stalls (stdout or a list file).
while read -r name order sig stalled; do
  stalled_run "$name" "$order" "$sig" "$stalled"
  check_stalled "$name" "$sig"
done << 'CASES'
dfs-stdout-term dfs TERM stdout
bfs-stdout-int bfs INT stdout
bfs-state-int bfs INT state
dfs-state-term dfs TERM state
CASES

finish

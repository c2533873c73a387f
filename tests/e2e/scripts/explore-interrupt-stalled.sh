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

# fill FIFO: fills the FIFO, held open by this shell, then takes one page back out, so that the
# writer blocks after its first 4 KiB whatever its speed: the program's first lines go through
# before its signal handlers are in place, and the block comes in the exploration itself.
fill() {
  dd if=/dev/zero of="$1" bs=4096 count=4096 oflag=nonblock status=none 2> /dev/null
  dd if="$1" of=/dev/null bs=4096 count=1 iflag=nonblock status=none
}

# stalled_run NAME ORDER SIGNAL STALLED: the run in the folder NAME, leaving its status there
# (or a verdict when it did not stop). Not in a subshell: without job control its background
# job would ignore SIGINT.
stalled_run() {
  local name=$1 order=$2 sig=$3 stalled=$4 target pid fifo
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
  if [ "$stalled" = stdout ]; then fifo=pipe; else fifo=run.$stalled; fi
  exec 3<> "$fifo"
  fill "$fifo"
  "$bin/philosophers" 16 --$order --output run > "$target" 2> err < /dev/null &
  pid=$!
  wait_until 60 in_pipe_write "$pid"
  kill -s "$sig" "$pid"
  await_end "$pid" "$(hang_bound 60)" || echo "still running $(hang_bound 60) seconds after the first signal" > verdict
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

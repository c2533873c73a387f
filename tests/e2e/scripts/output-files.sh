#!/usr/bin/env bash
# The output files of a run are the ones it was asked for, whole, and no one else's:
#  - an --output name in a folder, of any length, gives the four names in full (the cut names
#    once left the deadlock file unfindable for the tools);
#  - of two --simout, the last one gets the trace and the first file is left as it was;
#  - a closed standard output no longer lets the transition file take its descriptor (the
#    progress text used to land inside it);
#  - a transition file that is not a regular file (a FIFO, a device) is refused at once
#    instead of blocking or getting its header at the end;
#  - a transition file locked by another run is refused before anything is truncated.
#   output-files.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# Names in full, in a folder; the path tool finds the deadlock file by the base name.
mkdir -p some/dir
long=some/dir/philosophers-three-with-a-rather-long-base-name
$bin/philosophers 3 --bfs -o some/dir/philo3-run > /dev/null || fail "philo3-run: status $?"
$bin/philosophers 3 --bfs -o $long > /dev/null || fail "long name: status $?"
for base in some/dir/philo3-run $long; do
  for suffix in aut state pruned deadlock; do
    [ -f "$base.$suffix" ] || fail "missing $base.$suffix"
  done
  $bin/qun-lts-path "$base" --deadlocks > paths 2>&1 || fail "qun-lts-path $base: status $?"
  grep -q '^path to deadlock state' paths || fail "qun-lts-path $base: $(head -n 1 paths)"
done
[ "$(ls some/dir | wc -l)" = 8 ] || fail "stray files: $(ls some/dir)"

# The last --simout wins; the first file keeps its contents.
echo "keep me" > first.txt
$bin/pingpong --limit 2 --simout first.txt --simout second.txt > /dev/null ||
  fail "simout twice: status $?"
[ "$(cat first.txt)" = "keep me" ] || fail "simout twice: the first file was touched"
[ "$(tail -n 1 second.txt)" = 'Execution limit size (2) reached!' ] ||
  fail "simout twice: the second file lacks the trace"

# Closed standard output: the files are those of a normal run, the loss is still reported.
$bin/philosophers 10 --bfs -o open > /dev/null
$bin/philosophers 10 --bfs -o closed 2> err >&-
status=$?
[ $status = 1 ] || fail "closed stdout: status $status"
[ "$(cat err)" = 'qun: cannot write standard output: Bad file descriptor' ] ||
  fail "closed stdout: $(cat err)"
for suffix in aut state pruned deadlock; do
  cmp -s open.$suffix closed.$suffix || fail "closed stdout: closed.$suffix differs"
done
# Closed input and error streams: the run goes on, on /dev/null.
$bin/pingpong --limit 2 --simout trace.txt > /dev/null 2>&- <&- || fail "closed 0, 2: status $?"
[ "$(tail -n 1 trace.txt)" = 'Execution limit size (2) reached!' ] || fail "closed 0, 2: trace"

# Transition files that cannot be rewritten at their start.
mkfifo fifo.aut
ln -s /dev/null device.aut
for base in fifo device; do
  timeout -k 5 "$(hang_bound 20)" $bin/philosophers 8 --bfs -o $base > out 2> err < /dev/null
  status=$?
  [ $status = 1 ] || fail "$base: status $status"
  [ "$(cat err)" = "qun: transition file '$base.aut' is not a regular file" ] ||
    fail "$base: $(cat err)"
  grep -q 'Count' out && fail "$base: explored"
  for suffix in state pruned deadlock; do [ -e $base.$suffix ] && fail "$base: created $base.$suffix"; done
done
[ -p fifo.aut ] || fail "the FIFO was replaced"

# A base name held by another run. The holder takes the same kind of lock as a run.
if command -v python3 > /dev/null; then
  for suffix in aut state pruned deadlock; do echo "first run" > held.$suffix; done
  mkfifo hold
  python3 -c '
import fcntl, os, sys
fd = os.open("held.aut", os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("locked", flush=True)
sys.stdin.read()
' < hold > locked &
  holder=$!
  exec 3> hold
  wait_until 60 test -s locked || fail "held: the holder did not take its lock"
  $bin/philosophers 10 --dfs -o held > out 2> err < /dev/null
  status=$?
  exec 3>&-
  wait $holder
  [ $status = 1 ] || fail "held: status $status"
  [ "$(cat err)" = "qun: transition file 'held.aut' is in use by another run" ] ||
    fail "held: $(cat err)"
  for suffix in aut state pruned deadlock; do
    [ "$(cat held.$suffix)" = "first run" ] || fail "held: held.$suffix was touched"
  done
  # Released with its holder: the next run goes ahead.
  $bin/philosophers 3 --dfs -o held > /dev/null || fail "after the holder: status $?"
  grep -q '^des(0, ' held.aut || fail "after the holder: no transition system"
fi
finish

#!/usr/bin/env bash
# Endings of the distributed explorer other than a finished exploration:
#   - the help text and an unknown option are printed once, with status 0 and 255;
#   - depth-first exploration and execution are refused on several processes (status 1); with
#     one process depth-first runs as the ordinary program does, file for file;
#   - an output file that cannot be opened ends the job with the ordinary message, status 1;
#   - SIGTERM or SIGINT to every process (as mpirun passes a signal on, or a terminal sends
#     one to the whole job) stops the run: "Exploration was interrupted by a signal.", status
#     143 or 130, and files that agree with their header; a signal to one process alone stops
#     all of them the same way;
#   - SIGINT to mpirun: mpirun passes it on as SIGTERM, the files are completed all the same;
#   - a process that dies: mpirun ends the job with a failure and the transition file keeps
#     its placeholder first line instead of a header (recognisably unfinished);
#   - a list file on a full device: its write error is named with its reason, as in the
#     ordinary program (it used to say "write error"), and the status is 1;
#   - standard descriptors that came closed (a run without mpirun): as in the ordinary program,
#     they are opened on /dev/null first, the files are whole and a closed standard output is
#     reported with status 1 (it used to end with status 0, the console text written into
#     descriptors of Open MPI's own).
#   mpi-endings.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
mpi_setup
mpi() { mpirun --oversubscribe "$@"; }

# Help and unknown options: once, as the ordinary program prints them.
"$bin/counters" --help > help.seq 2>&1
mpi -np 3 "$bin/counters-mpi" --help > help.par 2> help.err
[ $? = 0 ] || fail "--help: status"
cmp -s help.seq help.par || fail "--help: output differs"
"$bin/counters" --bogus > unknown.seq 2>/dev/null
mpi -np 3 "$bin/counters-mpi" --bogus > unknown.par 2>/dev/null
[ $? = 255 ] || fail "unknown option: status"
cmp -s unknown.seq unknown.par || fail "unknown option: output differs"

# Refused on several processes.
mpi -np 2 "$bin/counters-mpi" 2 2 --dfs > dfs.out 2> dfs.err
[ $? = 1 ] || fail "--dfs on 2 processes: status"
grep -q '^qun: depth-first exploration runs on one process only' dfs.err ||
  fail "--dfs on 2 processes: no message"
mpi -np 2 "$bin/counters-mpi" 2 2 > exec.out 2> exec.err
[ $? = 1 ] || fail "execution on 2 processes: status"
grep -q '^qun: execution runs on one process only' exec.err ||
  fail "execution on 2 processes: no message"

# One process executes as the ordinary program does.
"$bin/counters" 2 2 --limit 5 > exec1.seq 2> exec1.seqerr
mpi -np 1 "$bin/counters-mpi" 2 2 --limit 5 > exec1.par 2> exec1.parerr
[ $? = 0 ] || fail "execution on 1 process: status"
cmp -s exec1.seq exec1.par || fail "execution on 1 process: output differs"
cmp -s exec1.seqerr exec1.parerr || fail "execution on 1 process: standard error differs"

# One process, depth-first: the ordinary run.
run_in dfs0 "$bin/mutex" 2 --dfs --output run
run_in dfs1 mpi -np 1 "$bin/mutex-mpi" 2 --dfs --output run
for f in out err status run.aut run.state run.pruned run.deadlock; do
  cmp -s "dfs0/$f" "dfs1/$f" || fail "--dfs on 1 process: $f differs"
done

mpi -np 2 "$bin/counters-mpi" --bfs --output "$work/none/run" > open.out 2> open.err
[ $? = 1 ] || fail "unopenable output: status"
grep -q "^qun: cannot open output file '$work/none/run.aut'" open.err ||
  fail "unopenable output: no message"

# A full device. (A file-size limit cannot be tried: Open MPI itself fails under one.)
if [ -w /dev/full ]; then
  for np in 1 2; do
    mkdir "full$np"
    ln -s /dev/full "full$np/run.state"
    (cd "full$np" && mpi -np "$np" "$bin/philosophers-mpi" 6 --bfs -o run > out 2> err)
    [ $? = 1 ] || fail "full device, $np processes: status"
    grep -qxF "qun: cannot write output file 'run.state': No space left on device" "full$np/err" ||
      fail "full device, $np processes: $(grep '^qun' "full$np/err")"
  done
fi

# Closed standard descriptors, without mpirun.
mkdir closed
(cd closed && "$bin/philosophers" 4 --bfs -o seq > /dev/null 2>&1)
(cd closed && "$bin/philosophers-mpi" 4 --bfs -o out <&- >&- 2> err; echo $? > status)
[ "$(cat closed/status)" = 1 ] || fail "closed standard output: status $(cat closed/status)"
[ "$(cat closed/err)" = "qun: cannot write standard output: Bad file descriptor" ] ||
  fail "closed standard output: $(cat closed/err)"
(cd closed && "$bin/philosophers-mpi" 4 --bfs -o all <&- >&- 2>&-; echo $? > status)
[ "$(cat closed/status)" = 1 ] || fail "closed descriptors: status $(cat closed/status)"
for f in aut state pruned deadlock; do
  cmp -s "closed/seq.$f" "closed/out.$f" || fail "closed standard output: out.$f differs"
  cmp -s "closed/seq.$f" "closed/all.$f" || fail "closed descriptors: all.$f differs"
done

# Far more states than any run gets through before the signal.
model="philosophers-mpi 16"

# signal_run NAME SIGNAL TARGET: TARGET is "all" (every process), "one" (process 0's
# neighbour only) or "mpirun".
signal_run() {
  local dir=$1 sig=$2 target=$3
  mkdir "$dir"
  (cd "$dir" && exec mpirun --oversubscribe -np 3 "$bin/"$model --bfs --output run \
    > out 2> err < /dev/null) &
  local pid=$!
  wait_started "$dir/run.aut" || fail "$dir: the exploration did not start"
  sleep 0.3
  local ranks
  ranks=$(pgrep -P "$pid")
  case $target in
    all) kill -s "$sig" $ranks ;;
    one) kill -s "$sig" "$(echo $ranks | cut -d' ' -f2)" ;;
    mpirun) kill -s "$sig" "$pid" ;;
  esac
  wait "$pid"
  echo $? > "$dir/status"
}

signal_run term-all TERM all
[ "$(cat term-all/status)" = 143 ] || fail "SIGTERM to every process: status $(cat term-all/status)"
check_interrupted term-all "SIGTERM to every process"
signal_run int-all INT all
[ "$(cat int-all/status)" = 130 ] || fail "SIGINT to every process: status $(cat int-all/status)"
check_interrupted int-all "SIGINT to every process"
signal_run int-one INT one
[ "$(cat int-one/status)" = 130 ] || fail "SIGINT to one process: status $(cat int-one/status)"
check_interrupted int-one "SIGINT to one process"
# mpirun's own status after it was interrupted is its business (1 with Open MPI).
signal_run int-mpirun INT mpirun
[ "$(cat int-mpirun/status)" != 0 ] || fail "SIGINT to mpirun: status 0"
check_interrupted int-mpirun "SIGINT to mpirun"

# A process that dies.
mkdir killed
(cd killed && exec mpirun --oversubscribe -np 3 "$bin/"$model --bfs --output run \
  > out 2> err < /dev/null) &
pid=$!
wait_started killed/run.aut || fail "killed: the exploration did not start"
kill -s KILL "$(pgrep -P "$pid" | tail -n 1)"
wait "$pid"
[ $? != 0 ] || fail "killed process: mpirun status 0"
[ "$(head -n 1 killed/run.aut)" = "$(printf '%37s' '')" ] ||
  fail "killed process: the transition file has a header: $(head -n 1 killed/run.aut)"

finish

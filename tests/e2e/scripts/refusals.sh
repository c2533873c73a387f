#!/usr/bin/env bash
# A run that is refused touches no file: the four files of an earlier run with the same base
# stay as they were, and a refused run leaves no file of its own behind. The faults were that
# the list files were emptied one after the other, so that one that could not be opened came
# after the transition and state files were truncated, and that the distributed program opened
# (emptied) all four before it refused depth-first, execution or processes that disagree.
# Processes of one distributed run that run other programs or other arguments are refused,
# each with status 1 and one message in all (they used to explore together: status 0 and a
# wrong transition system, or a hang when only a size or a limit differed).
#   refusals.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
have_mpi=0
if [ -x "$bin/philosophers-mpi" ] && command -v mpirun > /dev/null 2>&1; then have_mpi=1; fi

# Records each process's status, by its rank.
cat > wrap << 'EOF'
#!/bin/sh
"$@"
s=$?
echo $s > "status.${OMPI_COMM_WORLD_RANK:-0}"
exit $s
EOF
chmod +x wrap

"$bin/philosophers" 4 --bfs -o "$work/earlier" > /dev/null || fail "the earlier run failed"

# name | what is in the way (a folder) | command, in which ,B stands for the bin folder | message
cases=(
  "deadlock-folder|keep.deadlock|B/philosophers 4 --bfs -o keep|qun: cannot open output file 'keep.deadlock': Is a directory"
  "pruned-folder|keep.pruned|B/philosophers 4 --dfs -o keep|qun: cannot open output file 'keep.pruned': Is a directory"
  "state-folder|keep.state|B/philosophers 4 --bfs -o keep|qun: cannot open output file 'keep.state': Is a directory"
  "trace-unopenable||B/philosophers 4 --bfs -o keep --simout none/trace|qun: cannot open output file 'none/trace': No such file or directory"
  "fresh-deadlock-folder|fresh.deadlock|B/philosophers 4 --bfs -o fresh|qun: cannot open output file 'fresh.deadlock': Is a directory"
  "mpi-dfs||mpi 2 B/philosophers-mpi 4 --dfs -o keep|qun: depth-first exploration runs on one process only: use --bfs with several processes, or run with one"
  "mpi-bfs-dfs||mpi 2 B/philosophers-mpi 4 --bfs --dfs -o keep|qun: depth-first exploration runs on one process only: use --bfs with several processes, or run with one"
  "mpi-execution||mpi 2 B/philosophers-mpi 4 -o keep --realtime|qun: execution runs on one process only: run with one, or use --bfs to explore"
  "mpi-opt||mpi 2 B/philosophers-mpi 4 --opt1 -o keep|qun: the optimised loops run on one process only"
  "mpi-timed-dfs||mpi 2 B/fischer-mpi 2 1 2 --dfs --time-step 1ms -o keep|qun: depth-first exploration runs on one process only: use --bfs with several processes, or run with one"
  "mpi-list-folder|keep.pruned|mpi 2 B/philosophers-mpi 4 --bfs -o keep|qun: cannot open output file 'keep.pruned': Is a directory"
  "mpi-one-list-folder|keep.state|mpi 1 B/philosophers-mpi 4 --bfs -o keep|qun: cannot open output file 'keep.state': Is a directory"
  "mpi-programs||mpmd -np 1 B/philosophers-mpi 4 --bfs -o keep : -np 2 B/tokenring-mpi 4 --bfs -o keep|qun: process 1 does not run the program of process 0 with the same arguments: the engine, the command line or the model's initial state differ"
  "mpi-sizes||mpmd -np 2 B/philosophers-mpi 4 --bfs -o keep : -np 1 B/philosophers-mpi 5 --bfs -o keep|qun: process 2 does not run the program of process 0 with the same arguments: the engine, the command line or the model's initial state differ"
  "mpi-limits||mpmd -np 1 B/philosophers-mpi 4 --bfs -o keep : -np 2 B/philosophers-mpi 4 --bfs -o keep --limit 3|qun: process 1 does not run the program of process 0 with the same arguments: the engine, the command line or the model's initial state differ"
  "mpi-dfs-elsewhere||mpmd -np 1 B/philosophers-mpi 4 --bfs -o keep : -np 1 B/philosophers-mpi 4 --dfs -o keep|qun: process 1 does not run the program of process 0 with the same arguments: the engine, the command line or the model's initial state differ"
)

# The folder's files, but for those of the test itself.
listing() { (cd "$1" && ls -A | grep -v '^status\.\|^out$\|^err$' | tr '\n' ' '); }

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name blocker command message <<< "$c"
  case $name in mpi-*) [ $have_mpi = 1 ] || continue ;; esac
  n=$((n + 1))
  mkdir "$name"
  for f in aut state pruned deadlock; do cp "earlier.$f" "$name/keep.$f"; done
  if [ -n "$blocker" ]; then
    rm -f "$name/$blocker"
    mkdir "$name/$blocker"
  fi
  before=$(listing "$name")
  read -r -a words <<< "${command//B\//$bin/}"
  (
    cd "$name" || exit 1
    case ${words[0]} in
      mpi) exec timeout -k 10 "$(hang_bound 120)" mpirun --oversubscribe -np "${words[1]}" ../wrap "${words[@]:2}" ;;
      mpmd)
        # Each program of the line through the wrapper.
        line=()
        for w in "${words[@]:1}"; do
          case $w in "$bin"/*) line+=(../wrap "$w") ;; *) line+=("$w") ;; esac
        done
        exec timeout -k 10 "$(hang_bound 120)" mpirun --oversubscribe "${line[@]}" ;;
      *) exec "${words[@]}" ;;
    esac
  ) > "$name/out" 2> "$name/err" < /dev/null
  status=$?
  [ $status != 0 ] || fail "$name: status 0"
  grep -q '^qun: ' "$name/err" || fail "$name: no message"
  [ "$(grep '^qun: ' "$name/err")" = "$message" ] ||
    fail "$name: message: $(grep '^qun: ' "$name/err")"
  for f in aut state pruned deadlock; do
    [ -d "$name/keep.$f" ] || cmp -s "earlier.$f" "$name/keep.$f" ||
      fail "$name: keep.$f was touched"
  done
  after=$(listing "$name")
  [ "$before" = "$after" ] || fail "$name: files made or taken away: $after"
  # mpirun ends the job once a process failed: a process still ending then leaves no status.
  recorded=0
  for s in "$name"/status.*; do
    [ -s "$s" ] || continue
    recorded=$((recorded + 1))
    [ "$(cat "$s")" = 1 ] || fail "$name: process ${s##*.} ended with status $(cat "$s")"
  done
  case $name in mpi-*) [ $recorded -gt 0 ] || fail "$name: no process status recorded" ;; esac
done
# Opening every output before emptying any must not cost a FIFO trace its reader: the trace
# reaches it whole (a reader that saw the end between two openings left the run blocked).
mkdir fifo
(cd fifo && "$bin/counters" 2 2 --limit 20 --simout file > /dev/null && mkfifo trace)
cat fifo/trace > fifo/got &
reader=$!
(cd fifo && timeout -k 10 "$(hang_bound 120)" "$bin/counters" 2 2 --limit 20 --simout trace > /dev/null)
[ $? = 0 ] || fail "a FIFO trace: status"
wait "$reader"
cmp -s fifo/file fifo/got || fail "a FIFO trace: its reader did not get the whole trace"

[ $have_mpi = 1 ] || echo "the distributed cases skipped: built without MPI"
finish "refusals: $n refused runs touched no file"

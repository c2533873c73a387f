#!/usr/bin/env bash
# The distributed program writes a regular output file from every process, each its own chunk
# of a round at its offset; any other output (a FIFO, a device) is written by process 0 alone.
# Whatever the mix, the files are those of the ordinary program:
#   - every file regular, over files of an earlier and larger run (which must be emptied);
#   - the state file a FIFO (its reader sees one writer, in order), the others regular;
#   - the pruned file a link to a regular file elsewhere, the deadlock file /dev/null;
# each with 3 processes expanding 2 states per round, so that a level takes many rounds.
# A write that fails on one process (a file-size limit on that process alone) ends the run as
# a failed write of process 0 does: the one message with its reason, status 1, no hang, and
# every file a piece of the ordinary program's from its start (the transition file keeps its
# placeholder line): the chunks that other processes wrote past the failure are cut off.
#   mpi-file-roads.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
mpi_setup

files="aut state pruned deadlock"
mpi() { bounded 120 mpirun --oversubscribe "$@"; }

# road NAME MODEL SETUP: SETUP (shell code, run in the fresh folder NAME) prepares the outputs
# named run.*; then the run on 3 processes against the ordinary program's files, where they
# can be read back ($keep lists those).
road() {
  local name=$1 model=$2 setup=$3 f
  mkdir "$name"
  (cd "$name" && eval "$setup" &&
    mpi -np 3 -x QUN_MPI_ROUND=2 "$bin/${model%% *}-mpi" ${model#* } --bfs -o run \
      > out 2> err < /dev/null
    echo $? > status
    wait)
  [ "$(cat "$name/status")" = 0 ] || fail "$name: status $(cat "$name/status")"
  [ -s "$name/err" ] && fail "$name: $(head -n 3 "$name/err")"
  [ -d "seq-${model// /-}" ] || (mkdir "seq-${model// /-}" && cd "seq-${model// /-}" &&
    "$bin/${model%% *}" ${model#* } --bfs -o run > /dev/null 2>&1)
  for f in $keep; do
    cmp -s "seq-${model// /-}/run.$f" "$name/$f.got" || fail "$name: run.$f differs"
  done
}

# After the run, the files as they came out (a FIFO's through its reader).
collect_regular='for f in aut state pruned deadlock; do ln -s run.$f $f.got; done'
stale='for f in aut state pruned deadlock; do head -c 3000000 /dev/urandom > run.$f; done'
fifo='mkfifo run.state; cat run.state > state.got & for f in aut pruned deadlock; do ln -s run.$f $f.got; done'
elsewhere='mkdir there; : > there/pruned; ln -s there/pruned run.pruned; ln -s /dev/null run.deadlock
  ln -s there/pruned pruned.got; ln -s run.aut aut.got; ln -s run.state state.got'

for model in "mutex 5" "philosophers 7"; do
  m=${model// /-}
  keep=$files road "regular-$m" "$model" "$collect_regular"
  keep=$files road "stale-$m" "$model" "$stale; $collect_regular"
  keep=$files road "fifo-$m" "$model" "$fifo"
  keep="aut state pruned" road "elsewhere-$m" "$model" "$elsewhere"
done

# Each process becomes the program; the one of rank $LIMITED with a file-size limit of $BLOCKS
# (Open MPI's own shared memory may then complain: only our messages count).
cat > limited << 'EOF'
#!/bin/sh
trap "" XFSZ
[ "$OMPI_COMM_WORLD_RANK" = "$LIMITED" ] && ulimit -f "$BLOCKS"
exec "$@"
EOF
chmod +x limited
mkdir seq-limit && (cd seq-limit && "$bin/philosophers" 10 --bfs -o run > /dev/null 2>&1)
placeholder=$(printf '%37s' '')

# rank blocks: the transition file outgrows the limit first.
for row in "0 100" "1 100" "2 100" "1 1000" "2 1000"; do
  set -- $row
  dir="limit-$1-$2"
  mkdir "$dir"
  (cd "$dir" && LIMITED=$1 BLOCKS=$2 mpi -np 3 -x LIMITED -x BLOCKS ../limited \
    "$bin/philosophers-mpi" 10 --bfs -o run > out 2> all-err < /dev/null
    echo $? > status)
  [ "$(cat "$dir/status")" = 1 ] || fail "$dir: status $(cat "$dir/status")"
  grep '^qun' "$dir/all-err" > "$dir/err"
  echo "qun: cannot write output file 'run.aut': File too large" > "$dir/want-err"
  check "$dir: messages" "$dir/want-err" "$dir/err"
  [ "$(head -n 1 "$dir/run.aut")" = "$placeholder" ] ||
    fail "$dir: transition file header $(head -n 1 "$dir/run.aut")"
  [ "$(wc -c < "$dir/run.aut")" -lt "$(wc -c < seq-limit/run.aut)" ] ||
    fail "$dir: the transition file is whole"
  for f in $files; do
    size=$(wc -c < "$dir/run.$f")
    skip=0
    [ "$f" = aut ] && skip=38
    cmp -s -n "$((size - skip))" -i "$skip" "$dir/run.$f" seq-limit/run.$f ||
      fail "$dir: run.$f is not a start of the ordinary program's"
  done
done

finish

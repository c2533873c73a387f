#!/usr/bin/env bash
# The distributed explorer sends states as vectors of per-process text ids. Where an atom's
# texts can run together with the next atom's into one state text in two ways, states are
# told by their texts: the fixture ambiguous, explored on 1, 2 and 4 processes (and in rounds
# of two states, so that ids and texts cross between processes many times), writes what the
# single-process run writes, byte for byte. A model whose atoms use leaf classes of their own
# (from the middle of the run on, so that the initial state does not show it) is refused
# with status 1 and a word on standard error rather than explored wrongly.
#   mpi-texts.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
if [ ! -x "$bin/ambiguous-mpi" ] || ! command -v mpirun >/dev/null 2>&1; then
  echo "skipped: built without MPI"
  exit 0
fi
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

console() { tr '\r' '\n' < "$1" | grep -v '^[|/\\-]\( Count : .*\)\?$'; }

run() {
  local dir=$1
  rm -rf "$dir" && mkdir "$dir"
  (cd "$dir" && "${@:2}" > out 2> err < /dev/null; echo $? > status)
}

run seq "$bin/ambiguous" --bfs --output run
[ "$(cat seq/status)" = 0 ] || fail "ambiguous: the single-process run ended with $(cat seq/status)"
for np in 1 2 4 4r; do
  round=
  [ "$np" = 4r ] && round="-x QUN_MPI_ROUND=2"
  # shellcheck disable=SC2086
  run par bounded 120 mpirun --oversubscribe -np "${np%r}" $round "$bin/ambiguous-mpi" --bfs --output run
  for f in run.aut run.state run.pruned run.deadlock status err; do
    cmp -s "seq/$f" "par/$f" || fail "ambiguous, $np processes: $f differs"
  done
  cmp -s <(console seq/out) <(console par/out) || fail "ambiguous, $np processes: console differs"
done

for np in 1 2; do
  run par bounded 120 mpirun --oversubscribe -np "$np" "$bin/ownleaf-mpi" --bfs --output run
  [ "$(cat par/status)" = 1 ] || fail "ownleaf, $np processes: status $(cat par/status), expected 1"
  grep -q "node classes of its own" par/err || fail "ownleaf, $np processes: no refusal: $(head -c 300 par/err)"
  grep -q "was given a plain leaf" par/err && fail "ownleaf, $np processes: explored with plain leaves"
done

finish

#!/usr/bin/env bash
# The distributed explorer sends states as vectors of per-process text ids. Where an atom's
# texts can run together with the next atom's into one state text in two ways, states are
# told by their texts: the fixture ambiguous, explored on 1, 2 and 4 processes (and in rounds
# of two states, so that ids and texts cross between processes many times), writes what the
# single-process run writes, byte for byte. A model whose atoms use leaf classes of their own
# (from the middle of the run on, so that the initial state does not show it) is refused
# with status 1 and a word on standard error rather than explored wrongly. An atom that gives
# no state is reported on standard error as often as one process reports it.
#   mpi-texts.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"
mpi_setup

for model in ambiguous nostate; do
  run_in seq "$bin/$model" --bfs --output run
  [ "$(cat seq/status)" = 0 ] || fail "$model: the single-process run ended with $(cat seq/status)"
  for np in 1 2 4 4r; do
    mpi_run par "$np" "$bin/$model-mpi" --bfs --output run
    same_run "$model, $np processes" seq par
  done
done
[ "$(grep -c 'not generated with explore option' seq/err)" -gt 0 ] ||
  fail "nostate: the missing state was not reported"

for np in 1 2; do
  mpi_run par "$np" "$bin/ownleaf-mpi" --bfs --output run
  [ "$(cat par/status)" = 1 ] || fail "ownleaf, $np processes: status $(cat par/status), expected 1"
  grep -q "node classes of its own" par/err || fail "ownleaf, $np processes: no refusal: $(head -c 300 par/err)"
  grep -q "was given a plain leaf" par/err && fail "ownleaf, $np processes: explored with plain leaves"
done

finish

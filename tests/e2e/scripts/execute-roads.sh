#!/usr/bin/env bash
# Activation visits only what changed since the last step (the incremental road); with
# QUN_EXECUTE=full it evaluates every connector, priority and component at every step, and with
# QUN_EXECUTE=check it runs both at every activation and stops at the first difference. Every
# model of models/ and the execution fixtures run in the timed engine (standard and random
# policies), the two optimised loops, the single-step dialogue and the legacy loop of the step
# driver, for some thousands of steps: the checking road must find no difference, and status,
# standard output and standard error must be the same on all three roads.
#   execute-roads.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# Steps per run; overrun busy-waits 5 ms in each of its steps.
declare -A limits=([overrun]=40)

# One run on one road into folder $work/$road; prints nothing. The single-step dialogue reads
# a random pick per step.
run_on() { # road mode exe args...
  local road=$1 mode=$2 exe=$3
  local steps=${limits[$exe]:-2000}
  shift 3
  rm -rf "$work/$road" && mkdir -p "$work/$road"
  (
    cd "$work/$road" || exit 1
    case $mode in
      step) yes r | head -n "$steps" | QUN_EXECUTE=$road "$bin/$exe-step" "$@" --interactive \
              > out 2> errors ;;
      legacy) QUN_EXECUTE=$road "$bin/$exe-step" "$@" --limit "$steps" > out.raw 2> errors < /dev/null
              # The loop ends with the processor time it used.
              sed 's/^time : [0-9.]*$/time : T/' out.raw > out && rm -f out.raw ;;
      timed) QUN_EXECUTE=$road "$bin/$exe" "$@" --limit "$steps" > out 2> errors < /dev/null ;;
      *) QUN_EXECUTE=$road "$bin/$exe" "$@" "$mode" --limit "$steps" > out 2> errors < /dev/null ;;
    esac
    echo $? > status
  )
}

compare_roads() { # mode exe args...
  local road f
  for road in full incremental check; do run_on $road "$@"; done
  if grep -q 'Execution check failed' "$work/check/errors"; then
    fail "$* : the checking road stopped:"; head -n 40 "$work/check/errors" | cut -c1-300
    return
  fi
  for road in incremental check; do
    for f in status out errors; do check "$* ($road road) $f" "$work/full/$f" "$work/$road/$f"; done
  done
}

# Arguments per model; a model of models/ missing here is a failure, so new models join.
declare -A sizes=(
  [philosophers]="5" [counters]="2 3" [tokenring]="6" [hierarchy]="" [pingpong]="" [mutex]="3"
  [relay]="" [prodcons]="" [overrun]="1" [hello]="3" [browse]="" [fischer]="2 1 2"
  [slidingwindow]="2 3"
)
models_listed sizes
runs=()
for name in "${!sizes[@]}"; do runs+=("$name ${sizes[$name]}"); done
for fixture in datamove timedgo layers empty longnames "elsewhere marked" linebreaks ringdata \
               misread farwindow ambiguous "guardlie honest" ownleaf; do
  runs+=("$fixture")
done
for run in "${runs[@]}"; do
  # shellcheck disable=SC2086
  set -- $run
  [ -x "$bin/$1" ] || { fail "no $bin/$1"; continue; }
  for mode in timed --random --opt1 --opt2; do compare_roads "$mode" "$@"; done
  if [ -x "$bin/$1-step" ]; then
    for mode in step legacy; do compare_roads "$mode" "$@"; done
  else
    fail "no $bin/$1-step"
  fi
done

# The switch itself: an unknown value is named and ignored.
QUN_EXECUTE=sometimes "$bin/hello" 2 --limit 3 > "$work/out" 2> "$work/errors" < /dev/null
grep -qx 'WARNING: QUN_EXECUTE=sometimes is none of incremental, full, check: ignored' \
  "$work/errors" || { fail "an unknown QUN_EXECUTE is not reported:"; cat "$work/errors"; }
finish "the three roads of activation agree on every model"

# Shared set-up of the end-to-end scripts; not a test itself. A script begins with
#   . "$(dirname "$0")/lib.sh" "$@"
# and ends with `finish`. The script's arguments are BIN_DIR [BUILD_DIR [SOURCE_DIR]]; after
# the line above it has:
#   bin, build, src   the three folders as absolute paths (build and src empty when not given)
#   work              a fresh temporary folder, removed on exit; it is the current folder
#   fail MESSAGE...   reports a failure as "FAIL: MESSAGE" and counts it in $failures
#   check WHAT EXPECTED-FILE ACTUAL-FILE
#                     the actual file must equal the expected one byte for byte; a failure
#                     shows the difference
#   finish [MESSAGE]  ends the script: status 0, printing MESSAGE, when nothing failed;
#                     otherwise status 1 after the number of failures
#   hang_bound SECONDS
#                     prints SECONDS scaled for the build under test: the one source of the
#                     bounds put on runs that could hang (see below)
#   bounded SECONDS COMMAND...
#                     runs COMMAND under `timeout` with hang_bound SECONDS (status 124 when cut)
#   wait_until SECONDS COMMAND...
#                     polls COMMAND until it succeeds; status 1 once hang_bound SECONDS passed
# A script that only wants the bounds (run-case.sh) sources this file with the single argument
# --bounds-only BIN_DIR.
set -u

# Bounds only stop a hang: they are generous and never decide a verdict about speed. A
# sanitizer build runs several times slower, a run under valgrind ten times or more;
# QUN_TIMEOUT_SCALE, when set, wins.
qun_bounds_scale() {
  local bin_dir=$1
  if [ -n "${QUN_TIMEOUT_SCALE:-}" ]; then
    echo "$QUN_TIMEOUT_SCALE"
  elif [[ ${QUN_WRAP:-} == *valgrind* ]]; then
    echo 10
  elif grep -qs -e '-fsanitize' "$bin_dir/../CMakeCache.txt"; then
    echo 5
  else
    echo 1
  fi
}

hang_bound() { echo $(($1 * QUN_TIMEOUT_SCALE)); }

bounded() {
  local seconds=$1
  shift
  timeout -k 10 "$(hang_bound "$seconds")" "$@"
}

wait_until() {
  local deadline=$((SECONDS + $(hang_bound "$1")))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

if [ "${1:-}" = --bounds-only ]; then
  QUN_TIMEOUT_SCALE=$(qun_bounds_scale "${2:-.}")
  export QUN_TIMEOUT_SCALE
  return 0
fi

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BIN_DIR [BUILD_DIR [SOURCE_DIR]]" >&2
  exit 2
fi
# Absolute, so that they survive the change into the work folder.
bin=$(cd "$1" && pwd)
# Exported, so that the children of a script (xargs workers, run-case.sh) use the same scale.
QUN_TIMEOUT_SCALE=$(qun_bounds_scale "$bin")
export QUN_TIMEOUT_SCALE
build=
src=
if [ $# -ge 2 ] && [ -n "$2" ]; then build=$(cd "$2" && pwd) || exit 2; fi
if [ $# -ge 3 ] && [ -n "$3" ]; then src=$(cd "$3" && pwd) || exit 2; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

check() {
  if ! cmp -s "$2" "$3"; then
    fail "$1 differs (expected vs actual):"
    # Long lines cut: a failing comparison of long texts must stay readable.
    diff -u "$2" "$3" | head -n 60 | cut -c1-300
  fi
}

# shellcheck disable=SC2120 # the message is optional
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  if [ $# -gt 0 ]; then echo "$*"; fi
  exit 0
}

# For the scripts that stop explorations with a signal.

# Waits until the transition file holds records (the exploration is under way).
has_records() { [ -f "$1" ] && [ "$(wc -c < "$1")" -gt 4096 ]; }
wait_started() { wait_until 30 has_records "$1"; }

# check_interrupted DIR WHAT: the files and the console of an interrupted run agree.
check_interrupted() {
  local dir=$1 what=$2
  tr '\r' '\n' < "$dir/out" > "$dir/console"
  grep -qx 'Exploration was interrupted by a signal.' "$dir/console" ||
    fail "$what: no interruption line"
  local final
  final=$(sed -n 's/^Final size : \([0-9]*\)$/\1/p' "$dir/console")
  [ -n "$final" ] || { fail "$what: no final size"; return; }
  local header
  header=$(head -n 1 "$dir/run.aut")
  [[ $header =~ ^des\(0,\ ([0-9]+),\ ([0-9]+)\)$ ]] || { fail "$what: header '$header'"; return; }
  local trans=${BASH_REMATCH[1]} states=${BASH_REMATCH[2]}
  [ "$states" = "$final" ] || fail "$what: header counts $states states, final size $final"
  awk -v t="$trans" -v n="$states" '
    NR == 1 || NR == 2 { next }
    {
      if (!match($0, /^\([0-9]+, /)) { bad = "unreadable record: " $0; exit }
      from = substr($0, 2, RLENGTH - 3) + 0
      to = $NF; sub(/\)$/, "", to); to += 0
      if (from >= n || to >= n) { bad = "state beyond the count: " $0; exit }
      records++
    }
    END {
      if (bad != "") { print bad; exit 1 }
      if (records != t) { print records " transition records, header " t; exit 1 }
    }' "$dir/run.aut" || fail "$what: transition file disagrees with its header"
  awk -v n="$states" '
    { split($0, f, " : "); if (f[1] != NR - 1) { print "state record " NR ": " f[1]; exit 1 } }
    END { if (NR != n) { print NR " state records, header " n; exit 1 } }' "$dir/run.state" ||
    fail "$what: state file disagrees with the header"
  awk -v n="$states" '{ split($0, f, " "); if (f[1] + 0 >= n) { print; exit 1 } }' \
    "$dir/run.deadlock" || fail "$what: deadlock beyond the state count"
}

# await_end PID SECONDS: waits until the process PID has ended, checking every tenth of a
# second; true when it did, otherwise it is killed and false. Its status is for `wait` after.
await_end() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$1" 2> /dev/null || return 0
    sleep 0.1
  done
  kill -0 "$1" 2> /dev/null || return 0
  kill -s KILL "$1"
  return 1
}

# in_pipe_write PID: the process waits in a write to a pipe (a FIFO holds 64 KiB), or the
# kernel does not tell (a wait for it then takes the whole bound).
in_pipe_write() {
  case $(cat "/proc/$1/wchan" 2> /dev/null) in *pipe_write*) return 0 ;; esac
  return 1
}

# check_stalled DIR SIGNAL: a run stopped by SIGNAL (INT or TERM) while a reader stalled it,
# in DIR: no verdict there (it ended), the signal's status, standard error as DIR/want-err and
# a transition file that agrees with its header.
check_stalled() {
  local dir=$1 expected
  if [ -f "$dir/verdict" ]; then
    fail "$dir: $(cat "$dir/verdict")"
    return
  fi
  expected=$([ "$2" = INT ] && echo 130 || echo 143)
  [ "$(cat "$dir/status")" = "$expected" ] ||
    fail "$dir: status $(cat "$dir/status"), expected $expected"
  check "$dir: standard error" "$dir/want-err" "$dir/err"
  "$bin/qun-lts-convert" --check "$dir/run.aut" > "$dir/check" 2>&1 ||
    fail "$dir: the transition file disagrees with its header: $(cat "$dir/check")"
}

# For the scripts of the distributed programs: ends the script (skipped, status 0) when they
# were not built or mpirun is missing; lets Open MPI run as root (CI does) and, under the
# sanitizers, leaves out leak detection (Open MPI's own allocations at MPI_Finalize).
mpi_setup() {
  if [ ! -x "$bin/philosophers-mpi" ] || ! command -v mpirun > /dev/null 2>&1; then
    echo "skipped: built without MPI"
    exit 0
  fi
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# For the scripts that hold runs of the programs side by side.

# console_of FILE: a run's console without its progress lines (spinner and "Count" lines),
# which differ between the ordinary and the distributed program.
console_of() { tr '\r' '\n' < "$1" | grep -v '^[|/\\-]\( Count : .*\)\?$'; }

# run_in DIR COMMAND...: runs COMMAND in a fresh DIR, keeping its console (out), standard error
# (err) and status.
run_in() {
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && "${@:2}" > out 2> err < /dev/null; echo $? > status)
}

# mpi_run DIR PROCESSES COMMAND...: run_in with COMMAND on PROCESSES processes under mpirun,
# bounded; PROCESSES with an r after it (3r) expands at most two states a process per round,
# so that a level takes several rounds.
mpi_run() {
  local dir=$1 np=$2 round=()
  [ "$np" = "${np%r}" ] || round=(-x QUN_MPI_ROUND=2)
  run_in "$dir" bounded 120 mpirun --oversubscribe -np "${np%r}" "${round[@]}" "${@:3}"
}

# same_run WHAT DIR OTHER: the run in OTHER wrote what the run in DIR wrote: the four files,
# status, standard error, and the console but for its progress lines.
same_run() {
  local what=$1 one=$2 other=$3 f
  for f in run.aut run.state run.pruned run.deadlock status err; do
    cmp -s "$one/$f" "$other/$f" || fail "$what: $f differs"
  done
  cmp -s <(console_of "$one/out") <(console_of "$other/out") ||
    fail "$what: console differs: $(diff <(console_of "$one/out") <(console_of "$other/out") | head -n 6)"
}

# For the scripts of the installed package.

# build_installed LINE: installs the build into $work/prefix, and builds against it, outside
# the tree and with the build's compiler and linker flags, the project tiny in
# $work/project/build: the smallest model (a root compound with nothing inside), whose
# CMakeLists.txt ends with LINE. A failure shows its log and ends the script.
build_installed() {
  cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" ||
    { cat "$work/install.log"; exit 1; }
  local flags ldflags
  flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$build/CMakeCache.txt")
  ldflags=$(sed -n 's/^CMAKE_EXE_LINKER_FLAGS:STRING=//p' "$build/CMakeCache.txt")
  mkdir -p "$work/project"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(tiny LANGUAGES CXX)' \
    'find_package(qun 0.1 REQUIRED)' "$1" > "$work/project/CMakeLists.txt"
  cat > "$work/project/tiny.cpp" << 'CPP'
#include "qun.hpp"

Compound* Compound::Create(int, char**) { return new Compound("top", nullptr); }
CPP
  cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" > "$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/project/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
}

# For the scripts that compare explorations which number their states differently.

# figures CONSOLE-FILE: the summary figures that do not depend on the order, final size and
# deadlocks.
figures() {
  tr '\r' '\n' < "$1" | awk '
    /^\* Count/ { d = $0; sub(/.*deadlocks : */, "", d); sub(/\].*/, "", d) }
    /^Final size/ { s = $4 }
    END { print "states " s " deadlocks " d }'
}

# relation STATE-FILE AUT-FILE: the transition relation over state texts, sorted.
relation() {
  awk 'NR == FNR { i = index($0, " : "); text[substr($0, 1, i - 1)] = substr($0, i + 3); next }
       /^\(/ { r = substr($0, 2, length($0) - 2); n = split(r, f, ", ");
               label = f[2]; for (k = 3; k < n; ++k) label = label ", " f[k];
               print text[f[1]] "\t" label "\t" text[f[n]] }' "$1" "$2" | LC_ALL=C sort
}

# traverse_both WHAT MODEL ARGS...: runs the model depth-first and breadth-first (--dfs or --bfs
# before ARGS) in the folders $work/dfs and $work/bfs, keeping console, errors and the qun
# files; each must end with status 0 and write nothing on standard error. False when one did
# not end with 0.
traverse_both() {
  local what=$1 order
  shift
  for order in dfs bfs; do
    mkdir -p "$work/$order"
    (cd "$work/$order" && rm -f qun.* && "$bin/$1" --$order "${@:2}" > console 2> errors) || {
      fail "$what --$order: exit status $?"; return 1; }
    if [ -s "$work/$order/errors" ]; then
      fail "$what --$order wrote to standard error:"; cat "$work/$order/errors"
    fi
  done
}

# same_exploration WHAT: the two runs of traverse_both found the same states, transitions and
# deadlocks: their order-free figures, headers and transition relations agree.
same_exploration() {
  local what=$1 a b
  a=$(figures "$work/dfs/console"); b=$(figures "$work/bfs/console")
  [ "$a" = "$b" ] || fail "$what: dfs has $a, bfs has $b"
  a=$(head -n 1 "$work/dfs/qun.aut"); b=$(head -n 1 "$work/bfs/qun.aut")
  [ "$a" = "$b" ] || fail "$what: headers differ: '$a' and '$b'"
  relation "$work/dfs/qun.state" "$work/dfs/qun.aut" > "$work/dfs.rel"
  relation "$work/bfs/qun.state" "$work/bfs/qun.aut" > "$work/bfs.rel"
  cmp -s "$work/dfs.rel" "$work/bfs.rel" || {
    fail "$what: the transition relations differ:"; diff "$work/dfs.rel" "$work/bfs.rel" | head -n 10; }
}

# For the scripts that run every model.

# models_listed SIZES: a failure for each model of models/ that the associative array named
# SIZES does not list, so that a new model joins the script.
models_listed() {
  local -n listed=$1
  local dir name
  for dir in "$src"/models/*/; do
    name=$(basename "$dir")
    [ -f "$dir/CMakeLists.txt" ] || continue
    [ "$name" = common ] && continue
    [ -n "${listed[$name]+set}" ] || fail "models/$name has no sizes in this script"
  done
}

# For the scripts of the companion tools.

# run_expecting NAME STATUS COMMAND...: runs COMMAND with standard output to NAME.out and
# standard error to NAME.err; its exit status must be STATUS.
run_expecting() {
  local name=$1 status=$2 got
  shift 2
  "$@" > "$name.out" 2> "$name.err"
  got=$?
  [ "$got" = "$status" ] ||
    fail "$name: exit status $got, expected $status ($(head -c 300 "$name.err"))"
}

# err_is NAME TEXT: NAME.err is TEXT, one line.
err_is() {
  printf '%s\n' "$2" > "$1.want-err"
  check "$1: standard error" "$1.want-err" "$1.err"
}

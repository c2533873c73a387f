#!/usr/bin/env bash
# Output that cannot be written whole is reported on standard error, naming the file, and the
# program exits with status 1: exploration files and the --simout trace beyond a file-size
# limit (the programs ignore SIGXFSZ themselves, so the writes fail with "File too large"; no
# trap here may do it for them), the trace and standard
# output on a full device (/dev/full), and a --simout file that cannot be created. Each
# failing run is paired with the same run without the fault, which must succeed silently.
#   write-errors.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# run NAME LIMIT_KB MODEL ARGS...: runs in the folder NAME, under a file-size limit of
# LIMIT_KB kilobytes (none when empty); leaves status, out and err there (standard output
# goes to $OUT instead when that is set).
run() {
  local dir=$1 limit=$2
  shift 2
  mkdir -p "$dir"
  (
    cd "$dir" || exit 99
    [ -n "$limit" ] && ulimit -f "$limit"
    "$bin/$1" "${@:2}" < /dev/null > "${OUT:-out}" 2> err
    echo $? > status
  )
}

# expect_ok DIR WHAT
expect_ok() {
  [ "$(cat "$1/status")" = 0 ] || fail "$2: status $(cat "$1/status"), expected 0"
  [ -s "$1/err" ] && fail "$2: unexpected standard error: $(head -c 300 "$1/err")"
}

# expect_lost DIR WHAT MESSAGE: status 1 and MESSAGE as a line of standard error.
expect_lost() {
  [ "$(cat "$1/status")" = 1 ] || fail "$2: status $(cat "$1/status"), expected 1"
  grep -qxF "$3" "$1/err" || fail "$2: no line '$3' on standard error, got: $(head -c 300 "$1/err")"
}

# 1. Exploration files beyond the limit. philosophers 8 writes about 290 KB of transitions
# and 100 KB of states.
for order in dfs bfs; do
  run "x-$order-free" "" philosophers 8 --$order --output run
  expect_ok "x-$order-free" "philosophers 8 --$order"
  size=$(wc -c < "x-$order-free/run.aut")
  [ "$size" -gt 16384 ] || fail "philosophers 8 --$order: transition file of $size bytes only"
  grep -q '^Final size : ' "x-$order-free/out" || fail "philosophers 8 --$order: no summary"

  run "x-$order-limit" 16 philosophers 8 --$order --output run
  expect_lost "x-$order-limit" "philosophers 8 --$order, 16 KB" \
    "qun: cannot write output file 'run.aut': File too large"
  # Records were lost: the file must not carry a header that vouches for them.
  head -n 1 "x-$order-limit/run.aut" | grep -q '^des' &&
    fail "philosophers 8 --$order, 16 KB: a header over a truncated transition file"
  # The console summary is still printed.
  grep -q '^Final size : ' "x-$order-limit/out" || fail "philosophers 8 --$order, 16 KB: no summary"
done

# 2. With --disable-output nothing is written, so no limit can make output go missing.
OUT=/dev/null run quiet-limit 1 philosophers 8 --dfs --disable-output
expect_ok quiet-limit "philosophers 8 --dfs --disable-output under 1 KB"

# 3. A long timed trace beyond the limit, and the same in both optimised loops.
for mode in "" --opt1 --opt2 --random; do
  what="tokenring 5 --limit 3000 $mode --simout trace.txt"
  tag=t${mode//-/}
  # shellcheck disable=SC2086
  run "$tag-free" "" tokenring 5 --limit 3000 $mode --simout trace.txt
  expect_ok "$tag-free" "$what"
  [ "$(wc -l < "$tag-free/trace.txt")" -ge 3000 ] || fail "$what: short trace without a limit"
  # shellcheck disable=SC2086
  run "$tag-limit" 16 tokenring 5 --limit 3000 $mode --simout trace.txt
  expect_lost "$tag-limit" "$what, 16 KB" "qun: cannot write output file 'trace.txt': File too large"
done

# 4. A full device: the trace file, and standard output.
if [ -w /dev/full ]; then
  for mode in "" --opt1 --opt2 --random; do
    what="counters 3 3 --limit 500 $mode --simout /dev/full"
    tag=f${mode//-/}
    # shellcheck disable=SC2086
    run "$tag" "" counters 3 3 --limit 500 $mode --simout /dev/full
    expect_lost "$tag" "$what" "qun: cannot write output file '/dev/full': No space left on device"
  done
  # The legacy real-time loop, through the step driver.
  run legacy-full "" browse-step --limit 50 --simout /dev/full
  expect_lost legacy-full "browse-step --simout /dev/full" \
    "qun: cannot write output file '/dev/full': No space left on device"
  mkdir -p stdout-full
  (cd stdout-full && "$bin/counters" 3 3 --limit 500 < /dev/null > /dev/full 2> err; echo $? > status)
  expect_lost stdout-full "counters 3 3 --limit 500 > /dev/full" \
    "qun: cannot write standard output: No space left on device"
  mkdir -p stdout-full-explore
  (cd stdout-full-explore && "$bin/counters" 3 3 --bfs < /dev/null > /dev/full 2> err; echo $? > status)
  expect_lost stdout-full-explore "counters 3 3 --bfs > /dev/full" \
    "qun: cannot write standard output: No space left on device"
  [ -s stdout-full-explore/qun.aut ] || fail "counters 3 3 --bfs > /dev/full: no transition file"
  # The help text is output like any other: it must arrive.
  for model in counters browse-step; do
    mkdir -p help-full-$model
    (cd help-full-$model && "$bin/$model" --help < /dev/null > /dev/full 2> err; echo $? > status)
    expect_lost help-full-$model "$model --help > /dev/full" \
      "qun: cannot write standard output: No space left on device"
  done
else
  echo "no writable /dev/full: full-device cases skipped"
fi
for model in counters browse-step; do
  mkdir -p help-closed-$model
  (cd help-closed-$model && "$bin/$model" --help < /dev/null >&- 2> err; echo $? > status)
  expect_lost help-closed-$model "$model --help >&-" \
    "qun: cannot write standard output: Bad file descriptor"
done

# 5. A --simout file that cannot be created.
run missing "" counters 2 2 --limit 5 --simout missing-folder/trace.txt
expect_lost missing "--simout into a missing folder" \
  "qun: cannot open output file 'missing-folder/trace.txt': No such file or directory"

finish

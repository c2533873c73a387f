#!/usr/bin/env bash
# Runs one golden end-to-end case and compares everything it produced with the expectations.
#   run-case.sh CASE_DIR BIN_DIR
# CASE_DIR holds:
#   cmd       one line: the model executable's name, then its arguments (split on blanks;
#             a word written as '' stands for an empty argument)
#   stdin     optional: fed to standard input (otherwise /dev/null)
#   stdout    optional: the expected standard output, byte for byte
#   stderr    optional: the expected standard error, byte for byte
#   status    optional: the expected exit status (default 0)
#   files/    optional: each file here must be produced in the working folder, byte for byte
#   absent    optional: names (one per line) that must not exist in the working folder afterwards
#   exists    optional: names (one per line) that must exist afterwards (for names files/ cannot
#             hold, such as hidden ones)
# With UPDATE_GOLDEN=1 the expectations that exist are rewritten from the actual run instead.
# QUN_WRAP, when set, is a command put in front of the model (e.g. a memory checker). The run is
# bounded by QUN_TIMEOUT seconds (default 60), scaled by the script library for the build.
set -u
case_dir=$1
# Absolute: the model runs in the work folder.
bin_dir=$(cd "$2" && pwd) || exit 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

read -r -a words < "$case_dir/cmd"
exe=${words[0]}
args=()
for w in "${words[@]:1}"; do
  if [ "$w" = "''" ]; then args+=(""); else args+=("$w"); fi
done
input=/dev/null
[ -f "$case_dir/stdin" ] && input="$case_dir/stdin"

read -r -a wrap <<< "${QUN_WRAP:-}"
. "$(dirname "$0")/scripts/lib.sh" --bounds-only "$bin_dir"
(cd "$work" && timeout -k 10 "$(hang_bound "${QUN_TIMEOUT:-60}")" "${wrap[@]}" "$bin_dir/$exe" \
  "${args[@]}" < "$input" > "$work/.stdout" 2> "$work/.stderr")
status=$?
expected_status=0
[ -f "$case_dir/status" ] && expected_status=$(tr -d '[:space:]' < "$case_dir/status")

if [ "${UPDATE_GOLDEN:-0}" = 1 ]; then
  [ -f "$case_dir/stdout" ] && cp "$work/.stdout" "$case_dir/stdout"
  [ -f "$case_dir/stderr" ] && cp "$work/.stderr" "$case_dir/stderr"
  [ -f "$case_dir/status" ] && echo "$status" > "$case_dir/status"
  if [ -d "$case_dir/files" ]; then
    for f in "$case_dir"/files/*; do cp "$work/$(basename "$f")" "$f"; done
  fi
  echo "updated $case_dir"
  exit 0
fi

fail=0
if [ "$status" != "$expected_status" ]; then
  echo "exit status: expected $expected_status, got $status"; fail=1
fi
compare() { # expected actual what
  if ! cmp -s "$1" "$2"; then
    echo "--- $3 differs (expected vs actual):"
    diff -u "$1" "$2" | head -n 80
    fail=1
  fi
}
[ -f "$case_dir/stdout" ] && compare "$case_dir/stdout" "$work/.stdout" stdout
[ -f "$case_dir/stderr" ] && compare "$case_dir/stderr" "$work/.stderr" stderr
if [ -d "$case_dir/files" ]; then
  for f in "$case_dir"/files/*; do
    name=$(basename "$f")
    if [ ! -f "$work/$name" ]; then echo "missing output file $name"; fail=1
    else compare "$f" "$work/$name" "$name"; fi
  done
fi
if [ -f "$case_dir/absent" ]; then
  while IFS= read -r name; do
    [ -z "$name" ] && continue
    if [ -e "$work/$name" ]; then echo "file $name should not exist"; fail=1; fi
  done < "$case_dir/absent"
fi
if [ -f "$case_dir/exists" ]; then
  while IFS= read -r name; do
    [ -z "$name" ] && continue
    if [ ! -e "$work/$name" ]; then echo "file $name should exist"; fail=1; fi
  done < "$case_dir/exists"
fi
exit $fail

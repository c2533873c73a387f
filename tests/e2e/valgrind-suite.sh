#!/usr/bin/env bash
# Runs the golden end-to-end cases once more with every model run under valgrind memcheck:
# a case fails on any invalid access, use of uninitialised memory or leak the program could
# have freed, as well as on any difference from its expectations. Cases in wall-clock time are
# left out (memcheck slows the program far beyond their timing).
#   valgrind-suite.sh BIN_DIR [CASE_PATTERN]     e.g. valgrind-suite.sh build/bin 'explore-*'
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
pattern=${2:-*}
command -v valgrind >/dev/null 2>&1 || { echo "valgrind-suite: valgrind is not installed"; exit 1; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

cases=()
for dir in "$here"/cases/$pattern; do
  [ -f "$dir/cmd" ] || continue
  grep -qE -- '--realtime|--re([ =]|$)' "$dir/cmd" && continue
  cases+=("$dir")
done

export bin logs here
printf '%s\n' "${cases[@]}" | xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} bash -c '
  dir={}; name=$(basename "$dir")
  mkdir -p "$logs/$name"
  QUN_WRAP="valgrind -q --error-exitcode=1 --leak-check=full --track-origins=yes --log-file=$logs/$name/vg.%p" \
    bash "$here/run-case.sh" "$dir" "$bin" > "$logs/$name/result" 2>&1
  s=$?
  if [ $s -ne 0 ] || [ -n "$(cat "$logs/$name"/vg.* 2>/dev/null)" ]; then
    echo "FAIL $name"
    head -n 30 "$logs/$name/result"
    cat "$logs/$name"/vg.* 2>/dev/null | head -n 60
  fi' > "$logs/report"

# The long names and texts too, through every road.
mkdir -p "$logs/limits-names"
if ! QUN_WRAP="valgrind -q --error-exitcode=1 --leak-check=full --log-file=$logs/limits-names/vg.%p" \
     bash "$here/scripts/limits-names.sh" "$bin" > "$logs/limits-names/result" 2>&1 ||
   [ -n "$(cat "$logs/limits-names"/vg.* 2>/dev/null)" ]; then
  { echo "FAIL limits-names"; head -n 30 "$logs/limits-names/result"
    cat "$logs/limits-names"/vg.* 2>/dev/null | head -n 60; } >> "$logs/report"
fi

failed=$(grep -c '^FAIL' "$logs/report")
cat "$logs/report"
echo "valgrind-suite: ${#cases[@]} cases and the long-names script under memcheck, $failed failed"
[ "$failed" -eq 0 ]

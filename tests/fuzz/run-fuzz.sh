#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time on a copy of its seed corpus, the five targets and the
# dialogue harness side by side. Prints the executions per target; exits non-zero when any
# target found a fault (its input is left in the artifacts folder named at the end).
#   run-fuzz.sh [BUILD_DIR]      FUZZ_SECONDS (default 20) sets the time per target.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$(mktemp -d)}
seconds=${FUZZ_SECONDS:-20}
cxx=${CXX_FUZZ:-$(command -v clang++ || command -v clang++-14)}
if [ -z "$cxx" ]; then echo "run-fuzz: no clang++ found"; exit 1; fi

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug >/dev/null ||
  exit 1
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log"; exit 1; }

artifacts="$build/artifacts"
mkdir -p "$artifacts"
targets=(constraint statetext getpath explore lts)
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
# Every target here is a sanitizer build: the dialogue harness bounds its runs accordingly.
export QUN_TIMEOUT_SCALE=${QUN_TIMEOUT_SCALE:-5}
for t in "${targets[@]}"; do
  corpus="$build/corpus-$t"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$here/corpus/$t/"* "$corpus/"
  (cd "$artifacts" && "$build/bin/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -rss_limit_mb=2048 -seed=1 -artifact_prefix="$artifacts/$t-" "$corpus" \
    >"$build/log-$t" 2>&1; echo $? >"$build/status-$t") &
done
(cd "$artifacts" && bash "$here/dialogue-fuzz.sh" "$build/bin" "$seconds" >"$build/log-dialogue" 2>&1
 echo $? >"$build/status-dialogue") &
wait

fail=0
for t in "${targets[@]}"; do
  status=$(cat "$build/status-$t")
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$build/log-$t" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$t: FAULT (status $status)"
    grep -E 'ERROR|fault|runtime error|SUMMARY|Test unit written|Base64' "$build/log-$t" | head -n 20
    fail=1
  else
    echo "fuzz_$t: ${runs:-?} executions, no fault"
  fi
done
tail -n 1 "$build/log-dialogue"
if [ "$(cat "$build/status-dialogue")" -ne 0 ]; then
  grep -A 20 '^FAIL' "$build/log-dialogue" | head -n 40
  fail=1
fi
[ "$fail" -eq 0 ] || echo "fuzz: faulty inputs kept in $artifacts"
exit "$fail"

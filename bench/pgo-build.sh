#!/usr/bin/env bash
# A profile-guided Release build of the engine and the example models in BUILD_DIR: builds it
# instrumented, explores philosophers, counters and token rings in both traversals (with and
# without files) to train it, then builds it again from the profile.
#   bench/pgo-build.sh BUILD_DIR [JOBS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
jobs=${2:-4}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUN_BUILD_TESTS=OFF -DQUN_PGO=generate \
  > /dev/null
cmake --build "$build" -j"$jobs" > /dev/null
find "$build" -name '*.gcda' -delete
train=$(mktemp -d)
trap 'rm -rf "$train"' EXIT
for order in dfs bfs; do
  (cd "$train" && "$build/bin/philosophers" --$order 11 > /dev/null &&
   "$build/bin/philosophers" --$order --disable-output 12 > /dev/null &&
   "$build/bin/counters" --$order 5 8 > /dev/null &&
   "$build/bin/tokenring" --$order --disable-output 10 > /dev/null)
done
cmake -S "$root" -B "$build" -DQUN_PGO=use > /dev/null
cmake --build "$build" -j"$jobs" > /dev/null
echo "profile-guided build in $build/bin"

#!/usr/bin/env bash
# Runs that run out of memory under an address-space limit end in order instead of aborting
# (status 134): an exploration prints its summary with "Exploration ran out of memory.",
# completes the header with what it recorded (the files agree with it: qun-lts-convert
# --check) and exits with 3; the timed and optimised roads say "qun: out of memory" on
# standard error and exit with 3. Runs alone; skipped (status 77) under sanitizers, whose
# shadow memory no address-space limit admits.
#   explore-memory.sh BIN_DIR BUILD_DIR SOURCE_DIR
if grep -q -- '-fsanitize' "$2/CMakeCache.txt" 2> /dev/null; then
  echo "built with sanitizers: no address-space limit can hold them, skipped"
  exit 77
fi
. "$(dirname "$0")/lib.sh" "$@"

# limited DIR KIB MODEL ARGS...: runs in DIR under the limit; leaves out, err and status there.
limited() {
  local dir=$1 kib=$2
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && ulimit -v "$kib" && exec "$bin/$1" "${@:2}" < /dev/null > out 2> err)
  echo $? > "$dir/status"
}

# Explorations: far more states than 200 MB hold.
for order in dfs bfs; do
  dir=explore-$order
  limited "$dir" 204800 philosophers 18 --$order --output run
  what="philosophers 18 --$order"
  [ "$(cat $dir/status)" = 3 ] || fail "$what: status $(cat $dir/status), expected 3 ($(head -c 200 $dir/err))"
  [ -s "$dir/err" ] && fail "$what: standard error: $(head -c 200 $dir/err)"
  tr '\r' '\n' < "$dir/out" > "$dir/console"
  grep -qx 'Exploration ran out of memory.' "$dir/console" || fail "$what: no out-of-memory line"
  final=$(sed -n 's/^Final size : \([0-9]*\)$/\1/p' "$dir/console")
  header=$(head -n 1 "$dir/run.aut")
  [ "$header" != "${header#des(0, }" ] && [ "${header##*, }" = "$final)" ] ||
    fail "$what: header '$header', final size '$final'"
  "$bin/qun-lts-convert" --check "$dir/run.aut" > "$dir/check" 2>&1 ||
    fail "$what: the transition file disagrees with its header: $(cat $dir/check)"
  states=$(wc -l < "$dir/run.state")
  [ "$states" = "$final" ] || fail "$what: $states state records, final size $final"
done

# Without files the console is the same.
limited quiet 204800 philosophers 18 --dfs --disable-output
[ "$(cat quiet/status)" = 3 ] || fail "--disable-output: status $(cat quiet/status), expected 3"
tr '\r' '\n' < quiet/out | grep -qx 'Exploration ran out of memory.' ||
  fail "--disable-output: no out-of-memory line"

# The other roads: a model too large to build or to run within 100 MB.
while read -r name args; do
  limited "$name" 102400 philosophers 100000 $args
  [ "$(cat $name/status)" = 3 ] || fail "$name: status $(cat $name/status), expected 3"
  printf 'qun: out of memory\n' > "$name/want"
  check "$name: standard error" "$name/want" "$name/err"
done << 'CASES'
timed --limit 10
realtime --realtime --limit 10
opt1 --opt1 --limit 10
opt2 --opt2 --limit 10
CASES

# Limits just above what the program needs to load: the runtime may then lack even its
# exception pool, so the first exception thrown would end the process (the fault: the ending
# reserve, taken with a non-throwing new that throws inside, aborted with status 134). Every
# limit ends in order: the loader's refusal (127), out of memory (3), or a run (0).
for ((kib = 4000; kib <= 12000; kib += 100)); do
  limited "tight-$kib" "$kib" philosophers 8 --bfs --output run
  case $(cat "tight-$kib/status") in
    0 | 3 | 127) ;;
    *) fail "a limit of $kib KiB: status $(cat "tight-$kib/status"): $(head -c 200 "tight-$kib/err")" ;;
  esac
done

finish

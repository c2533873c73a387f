#!/usr/bin/env bash
# Runs whose allocations fail from the N-th on, for every N of a small run: each ending is a
# documented one and loses nothing that its files count. The injector (tests/faults) fails
# allocations until the ending reserve is given back, as an address-space limit does.
# - Explorations: status 3 with "qun: out of memory" on standard error, or the summary with
#   "Exploration ran out of memory." and a "Final size" equal to the header's state count, or
#   the whole run's status 0 and files. Each file holds a beginning of the whole run's file,
#   the transition file passes qun-lts-convert --check or is flagged unfinished (the
#   placeholder line, no header), and the header counts exactly the records the files hold.
# - The timed, optimised and legacy roads: status 3 with "qun: out of memory" after a
#   beginning of the whole run's trace, or the whole run.
# Skipped (status 77) under sanitizers, whose allocator a preloaded one cannot replace.
#   allocation-failures.sh BIN_DIR BUILD_DIR SOURCE_DIR
injector=${2:-}/lib/fail-allocations.so
if grep -q -- '-fsanitize' "${2:-}/CMakeCache.txt" 2> /dev/null || [ ! -f "$injector" ]; then
  echo "no allocation-failure injector in this build (sanitizers), skipped"
  exit 77
fi
. "$(dirname "$0")/lib.sh" "$@"
injector=$build/lib/fail-allocations.so
placeholder=$(printf '%37s' '')

# injected N DIR MODEL ARGS...: runs MODEL with the allocations failing from the N-th on (none
# when N is 0) in DIR, leaving out, err, status and the count of allocations there.
injected() {
  local n=$1 dir=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && exec timeout "${QUN_TIMEOUT:-60}" env LD_PRELOAD="$injector" \
    QUN_FAIL_ALLOCATION="$n" QUN_COUNT_ALLOCATIONS=count "$bin/$1" "${@:2}" -o run \
    < /dev/null > out 2> err)
  echo $? > "$dir/status"
}

# ends_whole FILE: true when FILE is empty or ends with a line break (no torn last line).
ends_whole() {
  local content=
  IFS= read -r -d '' content < "$1"
  [ -z "$content" ] || [[ $content == *$'\n' ]]
}

# The files of one ending against the whole run's, in one pass: each is a beginning of the
# whole run's (the state file may go on where the whole run stopped at an error state and did
# not list its queue), and with a header, the header counts exactly the records held.
# Arguments: the whole run's and the ending's .aut, .state, .pruned and .deadlock, in pairs.
agreement='
  # By name: an empty file has no first line to count it by.
  FNR == 1 { for (i = 1; i < ARGC; i++) if (ARGV[i] == FILENAME) file = i }
  file % 2 == 1 { whole[file, FNR] = $0; lines[file] = FNR; next }
  {
    k = file - 1
    held[file] = FNR
    if (file == 2 && FNR == 1) {
      if ($0 == placeholder) { unfinished = 1; next }
      if (!match($0, /^des\(0, [0-9]+, [0-9]+\)$/)) { print "header: " $0; bad = 1; next }
      split(substr($0, 8, length($0) - 8), n, ", ")
      trans = n[1] + 0; states = n[2] + 0; headed = 1
      next
    }
    if (file == 2 && FNR == 2) next
    if (FNR <= lines[k] && $0 == whole[k, FNR]) {
      if (file == 2 && headed) {
        records++
        split($0, f, ", "); from = substr(f[1], 2) + 0; to = f[length(f)] + 0
        if (from >= states || to >= states) { print "beyond the state count: " $0; bad = 1 }
      }
      if (file == 8 && headed && $1 + 0 >= states) { print "deadlock beyond the count: " $0; bad = 1 }
      next
    }
    if (file == 4 && errorEnded && FNR > lines[k] && index($0, (FNR - 1) " : ") == 1) next
    print "line " FNR " of " FILENAME " is not the whole run'"'"'s: " $0
    bad = 1
  }
  END {
    if (headed) {
      if (records != trans) { print records " transition records, the header counts " trans; bad = 1 }
      listed = held[4] + (bfs ? held[6] : 0)
      if (listed != states) { print listed " state records, the header counts " states; bad = 1 }
    }
    if (unfinished) print "unfinished"
    exit bad
  }'

# check_ending WHAT DIR REF: the ending in DIR is a documented one and its files agree.
check_ending() {
  local what=$1 dir=$2 ref=$3 status err out
  status=$(< "$dir/status")
  if [ "$status" = 0 ]; then
    for f in out run.aut run.state run.pruned run.deadlock; do
      cmp -s "$ref/$f" "$dir/$f" || fail "$what: status 0 but $f differs from the whole run's"
    done
    return
  fi
  err=$(< "$dir/err")
  [ "$status" = 3 ] || { fail "$what: status $status, expected 3 (${err:0:200})"; return; }
  out=$(< "$dir/out")
  out=${out//$'\r'/$'\n'}
  local final=
  if [[ $out == *$'\nExploration ran out of memory.'* ]]; then
    [[ $out =~ $'\n'Final\ size\ :\ ([0-9]+) ]] && final=${BASH_REMATCH[1]}
    [ -z "$err" ] || fail "$what: standard error after the summary: ${err:0:200}"
  elif [ "$err" != 'qun: out of memory' ]; then
    fail "$what: neither the summary nor 'qun: out of memory': ${err:0:200}"
  fi
  if [ ! -e "$dir/run.aut" ]; then
    # Memory ran out before the files were opened: none of them is.
    for f in state pruned deadlock; do [ -e "$dir/run.$f" ] && fail "$what: run.$f without run.aut"; done
    [ -z "$final" ] || fail "$what: a summary without files"
    return
  fi
  local f files=()
  for f in aut state pruned deadlock; do
    # Memory may run out while the files are opened, before the exploration.
    if [ ! -e "$dir/run.$f" ]; then
      [ -z "$final" ] || fail "$what: run.$f missing"
      : > "$dir/run.$f"
    fi
    ends_whole "$dir/run.$f" || fail "$what: a torn last line in run.$f"
    files+=("$ref/run.$f" "$dir/run.$f")
  done
  local verdict
  verdict=$(awk -v placeholder="$placeholder" -v bfs=$([ "$order" = bfs ] && echo 1 || echo 0) \
    -v errorEnded="$errorEnded" "$agreement" "${files[@]}") || { fail "$what: $verdict"; return; }
  if [ "$verdict" = unfinished ]; then
    # A summary over an unfinished file says that not even the initial state was had.
    [ -z "$final" ] || [ "$final" = 0 ] ||
      fail "$what: a summary (final size $final) over an unfinished file"
    "$bin/qun-lts-convert" --check "$dir/run.aut" > "$dir/check" 2>&1
    grep -q 'the exploration did not finish$' "$dir/check" ||
      fail "$what: the unfinished file is not flagged: $(< "$dir/check")"
    return
  fi
  [[ $(head -n 1 "$dir/run.aut") =~ ([0-9]+)\)$ ]]
  [ -z "$final" ] || [ "$final" = "${BASH_REMATCH[1]}" ] ||
    fail "$what: the header counts ${BASH_REMATCH[1]} states, final size $final"
  "$bin/qun-lts-convert" --check "$dir/run.aut" > "$dir/check" 2>&1 ||
    fail "$what: $(< "$dir/check")"
}

# Small models, both traversals: deadlocks, pruned states and error states among them.
while read -r model args; do
  name="$model $args"
  order=dfs
  [[ " $args " = *" --bfs "* ]] && order=bfs
  injected 0 whole $model $args
  [ "$(cat whole/status)" = 0 ] || { fail "$name: status $(cat whole/status) without failures"; continue; }
  total=$(< whole/count)
  errorEnded=0
  grep -q 'error state was encountered' whole/out && errorEnded=1
  # Every allocation point, one past the last included.
  for ((n = 1; n <= total + 1; n++)); do
    injected "$n" at $model $args
    before=$failures
    check_ending "$name, allocations failing from the ${n}th" at whole
    # The first failing point of a case is enough to show the fault.
    [ "$failures" -gt "$before" ] && break
  done
done << 'CASES'
philosophers 3 --dfs
philosophers 3 --bfs
mutex --dfs 2
mutex --bfs 0
mutex --bfs 2
tokenring 3 --bfs
pingpong --bfs
CASES

# The other roads.
while read -r model args; do
  name="$model $args"
  injected 0 whole $model $args
  [ "$(cat whole/status)" = 0 ] || { fail "$name: status $(cat whole/status) without failures"; continue; }
  total=$(< whole/count)
  for ((n = 1; n <= total + 1; n++)); do
    injected "$n" at $model $args
    what="$name, allocations failing from the ${n}th"
    status=$(< at/status)
    if [ "$status" = 0 ]; then
      cmp -s whole/out at/out || { fail "$what: status 0 but the trace differs"; break; }
      continue
    fi
    err=$(< at/err)
    [ "$status" = 3 ] && [ "$err" = 'qun: out of memory' ] ||
      { fail "$what: status $status, standard error: ${err:0:200}"; break; }
    head -c "$(wc -c < at/out)" whole/out | cmp -s - at/out ||
      { fail "$what: the trace is not a beginning of the whole run's"; break; }
  done
done << 'CASES'
pingpong --limit 5
philosophers 3 --limit 20 --opt1
philosophers 3 --limit 20 --opt2
browse-step --limit 5
CASES

finish "every allocation failure ends as documented, its files consistent"

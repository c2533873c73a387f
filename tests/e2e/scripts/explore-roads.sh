#!/usr/bin/env bash
# Exploration touches only what a transition can have changed (the incremental road); with
# QUN_EXPLORE=full it restores, snapshots and evaluates everything, and with QUN_EXPLORE=check
# it runs both side by side and stops at the first difference. Every model of models/ and the
# exploration fixtures are explored in both traversals on the three roads: the checking road
# must find no difference, and the four files, standard output (rates aside) and standard
# error must be the same on all three. The memos of connector evaluations and of transitions
# are checked the same way (QUN_MEMO=check on the incremental road, the road named "memo"
# here), and so is the depth-first search that executes records ahead of their turn from the
# first state on (QUN_AHEAD=always, the road named "ahead"; by default only large tables), and
# the one that switches between the two every few transitions, as it does on large tables
# when it times both ways (QUN_AHEAD=tune, the road named "tune").
# The fixture "elsewhere" shows the way out for an atom that another atom writes,
# "guardlie" a connector that claims a guard on offered ports alone and reads data, and
# "hiddencount" an atom that claims its behaviour follows its text and reads a hidden counter
# (in its step, or with "offers" in what it offers). Timed exploration
# (--time-step) has the same three roads and the memo road: every timed model and fixture is
# compared on them too; "timedlie" makes the timed claims false.
#   explore-roads.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# One exploration on one road into folder $work/$road; prints nothing.
explore_on() { # road order exe args...
  local road=$1 order=$2
  shift 2
  rm -rf "$work/$road" && mkdir -p "$work/$road"
  local explore=$road memo=on ahead=auto
  if [ "$road" = memo ]; then explore=incremental memo=check; fi
  if [ "$road" = ahead ]; then explore=incremental ahead=always; fi
  if [ "$road" = tune ]; then explore=incremental ahead=tune; fi
  (cd "$work/$road" && QUN_EXPLORE=$explore QUN_MEMO=$memo QUN_AHEAD=$ahead \
     "$bin/$1" --explore --"$order" "${@:2}" \
     > console.raw 2> errors < /dev/null; echo $? > status)
  sed -E 's/, SPS: *[0-9-]+s\/s//g' "$work/$road/console.raw" > "$work/$road/console"
  rm -f "$work/$road/console.raw"
}

# The roads compared; timed exploration has no look-ahead.
roads="incremental check memo ahead tune"
compare_roads() { # exe args...
  local order road f
  for order in dfs bfs; do
    for road in full $roads; do explore_on $road $order "$@"; done
    if grep -q 'Exploration check failed' "$work"/{check,memo}/errors 2>/dev/null; then
      fail "$* --$order: a check stopped:"; tail -n 3 "$work"/{check,memo}/errors 2>/dev/null
      continue
    fi
    for road in $roads; do
      for f in status console errors qun.aut qun.state qun.pruned qun.deadlock; do
        if [ -e "$work/full/$f" ] || [ -e "$work/$road/$f" ]; then
          check "$* --$order ($road road) $f" "$work/full/$f" "$work/$road/$f"
        fi
      done
    done
  done
}

# Arguments per model; a model of models/ missing here is a failure, so new models join.
declare -A sizes=(
  [philosophers]="3|5" [counters]="2 3|3 4" [tokenring]="3|5" [hierarchy]="" [pingpong]="|0"
  [mutex]="0|2|3" [fischer]="2 1 2|3 2 2" [relay]="" [prodcons]="" [overrun]="--limit 120|1 --limit 60"
  [hello]="" [browse]="" [slidingwindow]="1 2|2 3|2 3 2"
)
models_listed sizes
for name in "${!sizes[@]}"; do
  [ -x "$bin/$name" ] || { fail "no $bin/$name"; continue; }
  IFS='|' read -r -a runs <<< "${sizes[$name]}|"
  for args in "${runs[@]}"; do
    # shellcheck disable=SC2086
    compare_roads "$name" $args
  done
done
for fixture in datamove timedgo layers ringdata empty longnames ambiguous "elsewhere marked" \
               "guardlie honest" "hiddencount honest" ownleaf; do
  # shellcheck disable=SC2086
  compare_roads $fixture
done

roads="incremental check memo"
rm -rf "$work/ahead" "$work/tune"
for run in "fischer 2 1 2" "fischer 3 1 2" "fischer 3 2 2" "fischer 3 2 1" "fischer 2 1 0" \
           "prodcons" "prodcons -t 3ms" "relay" "timedgo" "timedgo -t 500us" farwindow \
           "overrun --limit 120" "browse --limit 100" "elsewhere timed marked" timedlie "timedlie untexted"; do
  # shellcheck disable=SC2086
  set -- $run
  case " $* " in *" -t "*) compare_roads "$@" ;; *) compare_roads "$@" -t 1ms ;; esac
done
roads="incremental check memo ahead tune"

# Unmarked, the mirror of "elsewhere" changes behind the incremental road's back: the
# checking road names the atom, and the full road is what the marked model explores.
explore_on check dfs elsewhere
grep -q '^Exploration check failed: after top/step/W:step the atom M is in ",1"' \
  "$work/check/errors" || { fail "elsewhere: the checking road did not stop at M:";
                            cat "$work/check/errors"; }
[ "$(cat "$work/check/status")" = 1 ] || fail "elsewhere: checking road status $(cat "$work/check/status")"
for order in dfs bfs; do
  explore_on full $order elsewhere
  mv "$work/full" "$work/unmarked"
  explore_on incremental $order elsewhere marked
  check "elsewhere --$order: full road unmarked against marked" \
    "$work/unmarked/qun.aut" "$work/incremental/qun.aut"
  check "elsewhere --$order: states" "$work/unmarked/qun.state" "$work/incremental/qun.state"
  explore_on incremental $order elsewhere
  if cmp -s "$work/unmarked/qun.aut" "$work/incremental/qun.aut"; then
    fail "elsewhere --$order: unmarked, the incremental road should miss the mirror's values"
  fi
  rm -rf "$work/unmarked"
done
# The same on the timed road: the checking road names the successor that missed M's value.
explore_on check dfs elsewhere timed -t 1ms
grep -q "^Exploration check failed: transition 0 of state ',0,0 @ W.x=1' (top/step/W:step) leads to ',1,0 @ W.x=0', on the full road ',1,1 @ W.x=0'" \
  "$work/check/errors" || { fail "elsewhere timed: the checking road did not stop at M:";
                            cat "$work/check/errors"; }
[ "$(cat "$work/check/status")" = 1 ] || fail "elsewhere timed: checking road status $(cat "$work/check/status")"
explore_on full bfs elsewhere timed -t 1ms
mv "$work/full" "$work/unmarked"
explore_on incremental bfs elsewhere timed marked -t 1ms
check "elsewhere timed: full road unmarked against marked" \
  "$work/unmarked/qun.state" "$work/incremental/qun.state"
rm -rf "$work/unmarked"

# The memos' check stops a fixture that lies, with status 1 and the message given.
memo_stops() { # fixture wanted-message-pattern [arguments...]
  local order status fixture=$1 wanted=$2
  shift 2
  for order in dfs bfs; do
    explore_on memo $order "$fixture" "$@"
    grep -q "^Exploration check failed: $wanted" "$work/memo/errors" ||
      { fail "$fixture $* --$order: the memo check did not stop as it should:"; cat "$work/memo/errors"; }
    status=$(cat "$work/memo/status")
    [ "$status" = 1 ] || fail "$fixture $* --$order: memo check status $status"
  done
}
# The connector whose guard reads more than its offered ports, and the atom whose transition
# reads more than its text, and the atom whose offers do: its offers are taken from those
# learnt for its text while its variables are left behind.
memo_stops guardlie 'the memo of connector go gives {0} where evaluating it gives nothing'
memo_stops hiddencount 'after top/step/A:go the memo of transitions gives the atom A'
# The same in timed exploration: an atom that reads another's clock, and a connector whose
# guard reads an atom whose offers did not move, its lists remembered or kept.
memo_stops timedlie 'after top/stepA/A:go the memo of transitions gives the atom A' peek -t 1ms
memo_stops timedlie 'the memo of connectors stepA gives other feasible interactions' guard -t 1ms
memo_stops timedlie 'the evaluation of the connectors that changed differs from the whole' \
  guard untexted -t 1ms
memo_stops hiddencount 'the atom A in "0" offers nothing where it offered A:go in the same text before' offers
finish "the roads and the memos agree on every model"

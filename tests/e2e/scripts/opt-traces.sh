#!/usr/bin/env bash
# The two optimised loops against independent oracles, over several model sizes:
#  - counters: the --opt1 trace is known exactly (K-1 passes over the counters in reverse
#    order); --opt2 steps every counter K-1 times; a step limit cuts both at exactly that many
#    steps, and the deadlock message comes only when the run ends before the limit;
#  - tokenring and philosophers: every traced step is replayed on a separate model of the
#    protocol and must be enabled there; a deadlock ending must be a real deadlock.
#   opt-traces.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# Trace lines of a run (the logo line dropped).
trace() { "$bin/$1" "${@:2}" 2> "$work/err" | tail -n +2; }

deadlock_message() { [ "$1" = --opt1 ] && echo "scheduler : deadlock" || echo "Error or Deadlock!"; }

# --- counters ---------------------------------------------------------------------------------
for n in 1 2 3 5; do
  for k in 1 2 4; do
    total=$((n * (k - 1)))
    expected=$work/expected
    : > "$expected"
    for ((pass = 1; pass < k; pass++)); do
      for ((i = n - 1; i >= 0; i--)); do echo "scheduler : top/inc_$i/C_$i:inc" >> "$expected"; done
    done
    echo "scheduler : deadlock" >> "$expected"
    trace counters $n $k --opt1 > "$work/actual"
    cmp -s "$expected" "$work/actual" || fail "counters $n $k --opt1: unexpected trace"

    trace counters $n $k --opt2 > "$work/actual"
    [ "$(tail -n 1 "$work/actual")" = "Error or Deadlock!" ] || fail "counters $n $k --opt2: no final message"
    for ((i = 0; i < n; i++)); do
      c=$(grep -c "^scheduler : top/inc_$i/C_$i:inc\$" "$work/actual")
      [ "$c" -eq $((k - 1)) ] || fail "counters $n $k --opt2: inc_$i ran $c times, expected $((k - 1))"
    done
    [ "$(wc -l < "$work/actual")" -eq $((total + 1)) ] || fail "counters $n $k --opt2: wrong length"

    for loop in --opt1 --opt2; do
      for ((limit = 1; limit <= total + 1; limit++)); do
        trace counters $n $k $loop --limit $limit > "$work/actual"
        steps=$(grep -c '^scheduler : top/' "$work/actual")
        want=$((limit < total ? limit : total))
        [ "$steps" -eq "$want" ] || fail "counters $n $k $loop --limit $limit: $steps steps, expected $want"
        ended=$(grep -cx "$(deadlock_message $loop)" "$work/actual")
        if [ "$limit" -le "$total" ]; then
          [ "$ended" -eq 0 ] || fail "counters $n $k $loop --limit $limit: deadlock reported at the limit"
        else
          [ "$ended" -eq 1 ] || fail "counters $n $k $loop --limit $limit: no deadlock message"
        fi
      done
      trace counters $n $k $loop --quiet > "$work/actual"
      [ "$(cat "$work/actual")" = "$(deadlock_message $loop)" ] ||
        fail "counters $n $k $loop --quiet: expected only the deadlock message"
    done
  done
done

# --- tokenring: replay on the protocol --------------------------------------------------------
replay_tokenring='
  BEGIN { for (i = 0; i < n; i++) st[i] = "IDLE"; tok = 0; steps = 0; bad = 0 }
  /^scheduler : top\// {
    split($3, part, "/"); split(part[2], cn, "_"); kind = cn[1]; i = cn[2] + 0; steps++
    if (kind == "req" && st[i] == "IDLE") st[i] = "WAIT"
    else if (kind == "enter" && st[i] == "WAIT" && tok == i) st[i] = "CRIT"
    else if (kind == "leave" && st[i] == "CRIT") st[i] = "IDLE"
    else if (kind == "pass" && st[i] == "IDLE" && tok == i) tok = (i + 1) % n
    else { print "step " steps " not enabled: " $3; bad = 1; exit 1 }
    crit = 0; for (j = 0; j < n; j++) if (st[j] == "CRIT") crit++
    if (crit > 1) { print "two stations critical at step " steps; bad = 1; exit 1 }
    next
  }
  { print "unexpected line: " $0; bad = 1; exit 1 }
  END { if (!bad && steps != limit) { print steps " steps, expected " limit; exit 1 } }'
for n in 2 3 5; do
  for loop in --opt1 --opt2; do
    trace tokenring $n $loop --limit 300 > "$work/actual"
    msg=$(awk -v n=$n -v limit=300 "$replay_tokenring" "$work/actual") ||
      fail "tokenring $n $loop: $msg"
    [ -s "$work/err" ] && fail "tokenring $n $loop: unexpected standard error: $(head -n 1 "$work/err")"
  done
done

# --- philosophers: replay, and a deadlock ending must leave every philosopher with one fork ---
replay_philosophers='
  BEGIN { for (i = 0; i < n; i++) { ph[i] = "THINK"; fork[i] = 0 }; steps = 0; ended = 0 }
  /^scheduler : top\// {
    split($3, part, "/"); split(part[2], cn, "_"); kind = cn[1]; i = cn[2] + 0; r = (i + 1) % n
    steps++
    if (kind == "getL" && ph[i] == "THINK" && !fork[i]) { ph[i] = "HASLEFT"; fork[i] = 1 }
    else if (kind == "getR" && ph[i] == "HASLEFT" && !fork[r]) { ph[i] = "EAT"; fork[r] = 1 }
    else if (kind == "rel" && ph[i] == "EAT") { ph[i] = "THINK"; fork[i] = 0; fork[r] = 0 }
    else { print "step " steps " not enabled: " $3; exit 1 }
    next
  }
  $0 == message { ended = 1; next }
  { print "unexpected line: " $0; exit 1 }
  END {
    if (ended) {
      for (i = 0; i < n; i++) {
        r = (i + 1) % n
        if ((ph[i] == "THINK" && !fork[i]) || (ph[i] == "HASLEFT" && !fork[r]) || ph[i] == "EAT") {
          print "deadlock reported while philosopher " i " can move"; exit 1
        }
      }
    } else if (steps != limit) { print steps " steps and no deadlock, expected " limit; exit 1 }
  }'
for n in 2 3 4 5 7; do
  for loop in --opt1 --opt2; do
    trace philosophers $n $loop --limit 500 > "$work/actual"
    msg=$(awk -v n=$n -v limit=500 -v message="$(deadlock_message $loop)" "$replay_philosophers" \
      "$work/actual") || fail "philosophers $n $loop: $msg"
  done
done

# --- against exploration ----------------------------------------------------------------------
# The loops once executed every interaction at date 0: one whose window excluded 0 did not
# happen, the state stayed, and the loop printed it again for ever (prodcons, relay, timedgo).
# And an --opt1 pass handed down data that up() had read before earlier connectors of the pass
# changed the atoms (datamove late). Each loop now executes an interaction as exploration does,
# so every traced step must be a transition of the explored system from where the trace has got
# to (the states that one label reaches are followed together), and a deadlock ending must come
# in one of its deadlock states.
replay_explored='
  FNR == NR {
    if ($0 !~ /^\(/) next
    line = substr($0, 2, length($0) - 2); n = split(line, f, ", ")
    label = f[2]; for (i = 3; i < n; i++) label = label ", " f[i]
    out[f[1] SUBSEP label] = out[f[1] SUBSEP label] " " f[n]; moves[f[1]] = 1
    next
  }
  FNR == 1 { cur["0"] = 1; steps = 0; ended = 0 }
  $0 == message { ended = 1; next }
  /^scheduler : / {
    label = substr($0, 13); steps++; split("", next_states); any = 0
    for (s in cur) {
      k = split(out[s SUBSEP label], to, " ")
      for (j = 1; j <= k; j++) { next_states[to[j]] = 1; any = 1 }
    }
    if (!any) { print "step " steps " is no explored transition: " label; failed = 1; exit 1 }
    split("", cur); for (s in next_states) cur[s] = 1
    next
  }
  { print "unexpected line: " $0; failed = 1; exit 1 }
  END {
    if (failed) exit 1
    if (ended) {
      stuck = 0; for (s in cur) if (!(s in moves)) stuck = 1
      if (!stuck) { print "deadlock reported after " steps " steps where exploration moves on"; exit 1 }
    } else if (steps != limit) { print steps " steps and no deadlock, expected " limit; exit 1 }
  }'
# Left out by design: models where the connectors of one --opt1 pass disable one another (an
# --opt1 pass still runs them all: ringdata), where the loops leave priorities between
# interactions aside or --opt2 runs a sub-connector on its own (hierarchy), and where
# exploration stops at an error state (mutex, timedgo).
for model in prodcons relay "datamove late" datamove "tokenring 3" "philosophers 3" \
             "counters 2 3" hello; do
  read -r -a words <<< "$model"
  (cd "$work" && "$bin/${words[0]}" "${words[@]:1}" --bfs --output explored > /dev/null 2>&1)
  for loop in --opt1 --opt2; do
    trace "${words[@]}" $loop --limit 200 > "$work/actual"
    msg=$(awk -v limit=200 -v message="$(deadlock_message $loop)" "$replay_explored" \
      "$work/explored.aut" "$work/actual") || fail "$model $loop: $msg"
  done
done

finish "all optimised-loop checks passed"

#!/usr/bin/env bash
# Timed exploration agrees with the timed engine: runs of the engine (the standard policy, whose
# dates are the windows' bounds, on the 1 ms grid for these models) with many seeds are walked
# through the explored transition system, each wait as that many delay/1ms transitions and each
# executed interaction as a transition with its label; every step must be a transition of the
# state reached.
#   timed-agreement.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# Walks the trace on standard input through qun.aut; prints the first step that is missing.
walk() { # aut-file
  awk -v aut="$1" '
    BEGIN {
      while ((getline line < aut) > 0) {
        if (substr(line, 1, 1) != "(") continue
        r = substr(line, 2, length(line) - 2); n = split(r, f, ", ")
        next_of[f[1] SUBSEP f[2]] = next_of[f[1] SUBSEP f[2]] " " f[n]
      }
      cur[0] = 1; now = 0
    }
    function step(label,   s, k, t, i, m, found) {
      delete nxt; found = 0
      for (s in cur) {
        k = s SUBSEP label
        if (!(k in next_of)) continue
        m = split(next_of[k], t, " ")
        for (i = 1; i <= m; ++i) { nxt[t[i]] = 1; found = 1 }
      }
      if (!found) { print "step " NR ": no " label " from the states reached (" now "ms): " $0; exit 1 }
      delete cur; for (s in nxt) cur[s] = 1
    }
    /^scheduler \[/ {
      line = $0
      date = line; sub(/^scheduler \[/, "", date); sub(/ms\].*/, "", date)
      if (date + 0 != now) { print "trace date " date " after " now; exit 1 }
      rest = line; sub(/^scheduler \[[0-9]+ms\] /, "", rest)
      if (rest ~ /^deadlock!/ || rest ~ /^urgency/) exit 0
      if (rest ~ /^, wait for /) {
        w = rest; sub(/^, wait for /, "", w); sub(/ms, .*/, "", w)
        for (; now < w + 0; ++now) step("delay/1ms")
        sub(/^, wait for [0-9]+ms, /, "", rest)
      }
      split(rest, words, " ")
      step(words[1])
    }'
}

agree() { # model args...
  rm -f qun.*
  "$bin/$1" "${@:2}" --bfs --time-step 1ms > console 2> errors || { fail "$*: exploration status $?"; return; }
  grep -q "error state was encountered" console && { fail "$*: the exploration stopped at an error"; return; }
  local seed
  for seed in $(seq 1 25); do
    "$bin/$1" "${@:2}" --seed $seed --limit 40 > trace 2> errors
    walk qun.aut < trace > missing || { fail "$* --seed $seed: $(cat missing)"; return; }
  done
  echo "$*: 25 runs of the timed engine walk through the timed exploration"
}

agree prodcons
agree relay 3 6
agree relay 2 3
agree fischer 2 1 2
agree fischer 3 1 3
finish "timed exploration holds the timed engine's runs"

#!/usr/bin/env bash
# Scaling of the distributed breadth-first explorer: each model with 1, 2, 4, 8 and 16
# processes (no more than the machine has processors), the four files written (into a scratch
# folder) and, for comparison, the ordinary program's --bfs run. Prints one table row per run:
# seconds, states per second, the largest peak memory of one process, and the parallel
# efficiency against the one-process run (T1 / (P * TP)). The files of every distributed run
# are compared with the ordinary run's.
#   bench/mpi-scaling.sh BIN_DIR [MODEL-ARGS...]   e.g. bench/mpi-scaling.sh build/bin "philosophers 16"
# Default models: "philosophers 16" "philosophers 18" "counters 7 10". PROCESSES="1 2 4" narrows
# the process counts; SCRATCH picks the folder for the files (default: a new one under /tmp).
# Next to each process count, rumur explores the same model (bench/peers/MODEL.m) with as many
# threads, and SPIN once on one process, when they are installed (PEERS=0 leaves them out).
# RUNS=3 takes the median seconds of three runs of each (default one). MPIRUN_ARGS go to
# mpirun: under taskset, "--bind-to none" keeps the processes on the cores given, e.g.
#   MPIRUN_ARGS="--bind-to none" RUNS=3 PROCESSES="1 4 8" taskset -c 4-11 bench/mpi-scaling.sh build/bin
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:?usage: mpi-scaling.sh BIN_DIR [MODEL-ARGS...]}" && pwd)
shift
models=("$@")
[ ${#models[@]} -gt 0 ] || models=("philosophers 16" "philosophers 18" "counters 7 10")
cores=$(nproc)
processes=${PROCESSES:-"1 2 4 8 16"}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
scratch=${SCRATCH:-$(mktemp -d)}
mkdir -p "$scratch"
cd "$scratch" || exit 1

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $cores processors, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-16s | %9s | %8s | %10s | %12s | %14s | %10s | %5s |\n' model processes states \
  seconds states/s "peak MB/proc" efficiency files
printf '|%s|\n' "------------------|-----------|----------|------------|--------------|----------------|------------|-------"

peers=${PEERS:-1}
runs=${RUNS:-1}
# median: the middle of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
command -v rumur >/dev/null 2>&1 && command -v spin >/dev/null 2>&1 || peers=0

# rumur_run MODEL N K THREADS: prints "seconds peak-kB" of rumur with THREADS threads.
rumur_run() {
  local dir="$scratch/rumur-$1-$2-$3-$4"
  mkdir -p "$dir"
  sed -e "s/^const N : [0-9]*;/const N : $2;/" -e "s/^      K : [0-9]*;/      K : $3;/" \
    "$here/peers/$1.m" > "$dir/model.m"
  rumur --threads "$4" --deadlock-detection off --output "$dir/model.c" "$dir/model.m" \
    > /dev/null 2>&1 && cc -std=c11 -O3 -mcx16 -o "$dir/model" "$dir/model.c" -lpthread 2> /dev/null ||
    { rm -rf "$dir"; return; }
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -a -o "$dir/time" "$dir/model" > /dev/null 2>&1
  done
  echo "$(cut -d' ' -f1 "$dir/time" | median) $(cut -d' ' -f2 "$dir/time" | sort -n | tail -n 1)"
  rm -rf "$dir"
}

# spin_run MODEL N K STATES: prints "seconds peak-kB" of SPIN's exhaustive search.
spin_run() {
  local dir="$scratch/spin-$1-$2-$3" w=18
  while [ $((1 << w)) -lt $((2 * $4)) ]; do w=$((w + 1)); done
  mkdir -p "$dir"
  (cd "$dir" && spin -DN="$2" -DK="$3" -a "$here/peers/$1.pml" > /dev/null &&
   cc -O2 -w -DNOREDUCE -DSAFETY -DMEMLIM=65536 -o pan pan.c &&
   /usr/bin/time -f '%e %M' -o time ./pan -E -w$w -m$(($4 + 1000)) > /dev/null 2>&1)
  cat "$dir/time"
  rm -rf "$dir"
}

peer_row() { # label model-args processes states seconds kB
  [ -n "$5" ] || { echo "| $2 | $1 $3 | failed |"; return; }
  local secs=$5
  [ "$(echo "$secs < 0.01" | bc -l)" = 1 ] && secs=0.01
  printf '| %-16s | %9s | %8s | %10.2f | %12.0f | %14.0f | %10s | %5s |\n' "$2" "$1 $3" "$4" \
    "$secs" "$(echo "$4 / $secs" | bc -l)" "$(echo "$6 / 1024" | bc -l)" - -
}

final_size() { tr '\r' '\n' < "$1" | sed -n 's/^Final size : \([0-9]*\)$/\1/p'; }

for m in "${models[@]}"; do
  read -r -a words <<< "$m"
  model=${words[0]}
  rm -f seq.*
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -a -o seq.time "$bin/$model" "${words[@]:1}" --bfs --output seq > seq.out
  done
  seconds=$(cut -d' ' -f1 seq.time | median)
  kb=$(cut -d' ' -f2 seq.time | sort -n | tail -n 1)
  states=$(final_size seq.out)
  printf '| %-16s | %9s | %8s | %10s | %12.0f | %14.0f | %10s | %5s |\n' "$m" ordinary "$states" \
    "$seconds" "$(echo "$states / $seconds" | bc -l)" "$(echo "$kb / 1024" | bc -l)" - -
  if [ "$peers" = 1 ] && [ -f "$here/peers/$model.m" ]; then
    read -r secs kb < <(spin_run "$model" "${words[1]:-1}" "${words[2]:-1}" "$states")
    peer_row spin "$m" 1 "$states" "$secs" "$kb"
  fi
  t1=""
  for p in $processes; do
    [ "$p" -le "$cores" ] || continue
    if [ "$peers" = 1 ] && [ -f "$here/peers/$model.m" ]; then
      read -r secs kb < <(rumur_run "$model" "${words[1]:-1}" "${words[2]:-1}" "$p")
      peer_row rumur "$m" "$p" "$states" "$secs" "$kb"
    fi
    rm -f par.* par.*.time
    for _ in $(seq "$runs"); do
      start=$(date +%s.%N)
      # shellcheck disable=SC2086
      mpirun --oversubscribe ${MPIRUN_ARGS:-} -np "$p" /usr/bin/time -f '%M' -a -o par.mem \
        "$bin/$model-mpi" "${words[@]:1}" --bfs --output par > par.out
      end=$(date +%s.%N)
      echo "$end - $start" | bc -l >> par.seconds
    done
    seconds=$(median < par.seconds)
    peak=$(sort -n par.mem | tail -n 1)
    rm -f par.mem
    [ -n "$t1" ] || t1=$seconds
    efficiency=$(echo "100 * $t1 / ($p * $seconds)" | bc -l)
    same=yes
    for f in aut state pruned deadlock; do cmp -s "seq.$f" "par.$f" || same=NO; done
    printf '| %-16s | %9s | %8s | %10.2f | %12.0f | %14.0f | %9.0f%% | %5s |\n' "$m" "$p" \
      "$(final_size par.out)" "$seconds" "$(echo "$states / $seconds" | bc -l)" \
      "$(echo "$peak / 1024" | bc -l)" "$efficiency" "$same"
  done
  rm -f seq.* par.*
done
echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

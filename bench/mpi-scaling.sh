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
set -u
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

final_size() { tr '\r' '\n' < "$1" | sed -n 's/^Final size : \([0-9]*\)$/\1/p'; }

for m in "${models[@]}"; do
  read -r -a words <<< "$m"
  model=${words[0]}
  rm -f seq.*
  /usr/bin/time -f '%e %M' -o seq.time "$bin/$model" "${words[@]:1}" --bfs --output seq > seq.out
  read -r seconds kb < seq.time
  states=$(final_size seq.out)
  printf '| %-16s | %9s | %8s | %10s | %12.0f | %14.0f | %10s | %5s |\n' "$m" ordinary "$states" \
    "$seconds" "$(echo "$states / $seconds" | bc -l)" "$(echo "$kb / 1024" | bc -l)" - -
  t1=""
  for p in $processes; do
    [ "$p" -le "$cores" ] || continue
    rm -f par.* par.*.time
    start=$(date +%s.%N)
    mpirun --oversubscribe -np "$p" /usr/bin/time -f '%M' -a -o par.mem \
      "$bin/$model-mpi" "${words[@]:1}" --bfs --output par > par.out
    end=$(date +%s.%N)
    seconds=$(echo "$end - $start" | bc -l)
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

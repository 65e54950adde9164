#!/usr/bin/env bash
# Throughput of `velqor verify --batch` on N threads beside N single-thread
# processes sharing the same input, for N = 1, 2, 4, 8 and the core count:
#
#   bench/batch_scaling.sh [BUILD_DIR] [ROUNDS] [LINES]
#
# BUILD_DIR is a build with -DVELQOR_BENCH=ON (default build), ROUNDS the
# rounds per figure (default 5), LINES the input's size (default 60,000
# mixed lines from velqor-batch-input). Each round runs every N, the threads
# and the processes back to back, the verdicts going through a pipe; each
# figure is the fastest round, since on a shared machine other work only ever
# adds time.
# "speedup" is lines/s over that of one thread; "processes" is what N
# single-thread processes, each on its own 1/N of the input, reached in the
# same rounds: the share of the machine that was free for N at the time.
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
lines=${3:-60000}
tool=$build/velqor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/velqor-batch-input" "$lines" >"$work/input"
cores=$(nproc)
counts="1 2 4 8"
[ "$cores" -gt 8 ] && counts="$counts $cores"

now() { date +%s.%N; }

# Seconds for one process on N threads over the whole input.
threads_run() {
    local start
    start=$(now)
    "$tool" verify --batch "$work/input" --threads "$1" 2>/dev/null | cat >/dev/null
    echo "$(now) - $start" | bc -l
}

# Seconds for N single-thread processes at once, one per part of the input.
processes_run() {
    local start n=$1
    start=$(now)
    for part in "$work/part.$n."*; do
        "$tool" verify --batch "$part" --threads 1 2>/dev/null | cat >/dev/null &
    done
    wait
    echo "$(now) - $start" | bc -l
}

min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

for n in $counts; do
    split -n "l/$n" -d -a 3 "$work/input" "$work/part.$n."
done
# Every round measures every N, so that a busy spell of the machine falls on
# all of them alike rather than on one.
declare -A best_t best_p
for _ in $(seq "$rounds"); do
    for n in $counts; do
        best_t[$n]=$(min "${best_t[$n]:-}" "$(threads_run "$n")")
        best_p[$n]=$(min "${best_p[$n]:-}" "$(processes_run "$n")")
    done
done

echo "| N | lines/s, N threads | speedup | efficiency | lines/s, N processes | speedup | threads over processes |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
one=$(echo "$lines / ${best_t[1]}" | bc -l)
for n in $counts; do
    rate_t=$(echo "$lines / ${best_t[$n]}" | bc -l)
    rate_p=$(echo "$lines / ${best_p[$n]}" | bc -l)
    printf "| %d | %.0f | %.2f | %.2f | %.0f | %.2f | %.2f |\n" "$n" "$rate_t" \
        "$(echo "$rate_t / $one" | bc -l)" "$(echo "$rate_t / $one / $n" | bc -l)" "$rate_p" \
        "$(echo "$rate_p / $one" | bc -l)" "$(echo "$rate_t / $rate_p" | bc -l)"
done

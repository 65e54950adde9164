#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded time on a scratch copy of its seed corpus, several at once. Any
# crash, broken law, sanitizer report, leak, timeout or single allocation
# above 64 MB (inputs are at most 4 kB) fails the run.
#
# Environment: FUZZ_SECONDS per target (30), FUZZ_JOBS targets at once
# (cores, at most 6), FUZZ_BUILD_DIR (build-fuzz), FUZZ_TARGETS (all),
# FUZZ_KEEP a directory that receives each target's grown corpus and log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores < 6 ? cores : 6))}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=${FUZZ_TARGETS:-$(cd fuzz && ls -- *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELQOR_FUZZ=ON -DVELQOR_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target velqor_fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}

run_one() {
    local t=$1 dir=$scratch/$1
    mkdir -p "$dir/corpus" "$dir/artifacts"
    # The seeds are copied: the repository keeps only what was put there.
    cp -R "fuzz/corpus/$t/." "$dir/corpus/"
    local dict=()
    [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
    local rc=0
    "$build/fuzz/fuzz_$t" "${dict[@]}" -max_total_time="$seconds" -timeout=2 \
        -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
        "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
    if [[ $rc -eq 0 && -n $(ls -A "$dir/artifacts") ]]; then rc=1; fi
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    if [[ -n ${FUZZ_KEEP:-} ]]; then
        mkdir -p "$FUZZ_KEEP/$t"
        cp -R "$dir/corpus" "$dir/artifacts" "$dir/log" "$FUZZ_KEEP/$t/"
    fi
    # One report per target, printed whole once all have finished.
    {
        echo "$t: ${runs:-?} executions in ${seconds}s, exit $rc"
        if [[ $rc -ne 0 ]]; then
            echo "---- $t failed; end of its log:"
            tail -n 60 "$dir/log"
            echo "---- $t: artifacts"
            ls -l "$dir/artifacts"
        fi
    } >"$dir/report"
    return "$rc"
}

for t in $targets; do
    [[ -d fuzz/corpus/$t ]] || { echo "fuzz/corpus/$t is missing" >&2; exit 1; }
done

failed=0
declare -A pid_of
for t in $targets; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    run_one "$t" &
    pid_of[$t]=$!
done
for t in $targets; do
    wait "${pid_of[$t]}" || failed=1
    cat "$scratch/$t/report" 2>/dev/null || echo "$t: no report (the run stopped early)"
done
if ((failed)); then
    echo "fuzzing found a fault" >&2
    exit 1
fi
echo "fuzzing: all targets clean"

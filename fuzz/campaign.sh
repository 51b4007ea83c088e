#!/usr/bin/env bash
# A fuzzing campaign of one target: WORKERS processes on one shared corpus (seeded from
# fuzz/corpus/TARGET, kept in build/fuzz/campaign/TARGET), each running TOTAL/WORKERS inputs so
# that each ends with its final statistics; prints the sum of their executions and exits non-zero
# when any input crashed, leaked, misused the host or timed out (inputs in .../artifacts).
# FUZZ_MAX_SECONDS, when set, also ends each worker after that many seconds (libFuzzer's
# -max_total_time), so that a campaign bounded by time still ends with every worker's statistics.
# Usage: fuzz/campaign.sh TARGET TOTAL [WORKERS]   (run fuzz/build.sh first)
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
total=$2
workers=${3:-10}
work=build/fuzz/campaign/$target
mkdir -p "$work/corpus" "$work/artifacts" "$work/logs"
cp -n fuzz/corpus/"$target"/* "$work/corpus/" 2>/dev/null || true
leaks=-detect_leaks=0
[ "$target" = apply_value ] && leaks=-detect_leaks=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
runs=$(((total + workers - 1) / workers))
bound=()
[ -n "${FUZZ_MAX_SECONDS:-}" ] && bound=(-max_total_time="$FUZZ_MAX_SECONDS")
start=$(date +%s)
pids=()
for ((w = 0; w < workers; ++w)); do
  build/fuzz/fuzz_"$target" "$leaks" -dict=fuzz/dict/messages.dict -timeout=10 -rss_limit_mb=4096 -runs="$runs" \
    "${bound[@]}" -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/logs/worker-$w.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
seconds=$(($(date +%s) - start))
# A worker that crashes prints its statistics twice (at the crash and at exit): the last of each log.
executions=$(for log in "$work"/logs/worker-*.log; do grep "stat::number_of_executed_units" "$log" | tail -1; done |
  awk '{s += $2} END {print s + 0}')
found=$(ls -A "$work/artifacts" | wc -l)
short=""
[ "$executions" -lt "$total" ] && short=" (short of $total: stopped by the time bound or a signal)"
echo "campaign: $target: $executions executions in ${seconds}s on $workers workers$short, $found artifacts, status $status"
[ "$status" -eq 0 ] && [ "$found" -eq 0 ]

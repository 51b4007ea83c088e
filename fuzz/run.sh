#!/usr/bin/env bash
# CI mode of the fuzz targets: builds them (fuzz/build.sh), replays each seed corpus, then runs each
# target for a bounded time on several workers. Exits non-zero when any input crashes, leaks,
# misuses the host or times out; the inputs that did are left in build/fuzz/ci/<target>/.
# Usage: fuzz/run.sh [seconds-per-target]   (default 20; FUZZ_WORKERS sets the workers, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
workers=${FUZZ_WORKERS:-4}
targets=(page_message apply_value cross_highlight probe_json script_escaping sequence reentrance json_text scan)

fuzz/build.sh 6 >/dev/null

# libFuzzer's per-input leak check is on where it is cheap and sound: the apply target builds and
# tears down its whole world in every input. The other targets keep their world between inputs and
# so allocate more than they free in one input by design; their object-model leaks are checked by
# the targets themselves (the sequence and re-entrance targets after every input), memory leaks by
# LeakSanitizer when each worker exits.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
leak_check() { if [ "$1" = apply_value ]; then echo -detect_leaks=1; else echo -detect_leaks=0; fi; }

failed=0
for target in "${targets[@]}"; do
  binary=build/fuzz/fuzz_$target
  common=("$(leak_check "$target")" -dict=fuzz/dict/messages.dict -timeout=10 -rss_limit_mb=4096)
  work=build/fuzz/ci/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$target"/* "$work/corpus/"

  # Every seed (and every crash kept as a regression input) must pass.
  if ! "$binary" "${common[@]}" -runs=0 -artifact_prefix="$work/artifacts/" fuzz/corpus/"$target" \
      >"$work/replay.log" 2>&1; then
    echo "fuzz: $target: a corpus input fails, see $work/replay.log" >&2
    failed=1
    continue
  fi

  pids=()
  for ((w = 0; w < workers; ++w)); do
    "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$work/corpus" >"$work/worker-$w.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  # A worker that crashes prints its statistics twice (at the crash and at exit): the last of each log.
  runs=$(for log in "$work"/worker-*.log; do grep "stat::number_of_executed_units" "$log" | tail -1; done |
    awk '{s += $2} END {print s + 0}')
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "fuzz: $target: FAILED after $runs executions; inputs in $work/artifacts, logs in $work" >&2
    failed=1
  else
    echo "fuzz: $target: $runs executions in ${seconds}s on $workers workers, nothing found"
  fi
done
exit "$failed"

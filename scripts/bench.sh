#!/usr/bin/env bash
# Builds the release preset and runs the benchmark suite of the module's hot paths; the run ends
# with the table of ratios against the baselines and the scaling exponents, each time the median of
# three repetitions (the machine is shared, single runs move by tens of percent). Extra arguments go
# to the benchmark program (for instance --benchmark_filter=Apply, or --benchmark_repetitions=1).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs" --target mek_bench
exec build/release/bench/mek_bench --benchmark_color=false --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$@"

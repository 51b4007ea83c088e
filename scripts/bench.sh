#!/usr/bin/env bash
# Builds the release preset and runs the benchmark suite of the module's hot paths; the run ends
# with the table of ratios against the baselines, the memory peaks and the scaling exponents, each
# time the median of three repetitions (the machine is shared, single runs move by tens of percent).
# Then, from the same build, a profile of one call of each hot path at 20,000 paths under callgrind
# gives the shares of the module and of the stand-in host in its instructions (MEK_BENCH_PROFILE=0
# leaves it out). Extra arguments go to the benchmark program (for instance
# --benchmark_filter=Apply, or --benchmark_repetitions=1).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs" --target mek_bench
build/release/bench/mek_bench --benchmark_color=false --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$@"

[ "${MEK_BENCH_PROFILE:-1}" = 0 ] && exit 0
if ! command -v valgrind >/dev/null 2>&1; then
  echo "bench.sh: valgrind is missing (scripts/deps.sh installs it); no profile shares" >&2
  exit 1
fi
# Instructions counted by callgrind (the counts repeat from run to run, unlike samples on a shared
# machine), inside ProfiledCall only: the one call of the hot path, the stand-in's event dispatch
# included. Each instruction of the C and C++ runtime is charged to the library that called it.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '\n%-34s %14s %9s %9s %9s\n' "profile of one call, 20,000 paths" "instructions" "module" "stand-in" "other"
for path in ready apply decode escape; do
  valgrind --tool=callgrind --toggle-collect='mekbench::ProfiledCall*' --compress-strings=no --compress-pos=no \
    --callgrind-out-file="$out/$path.out" build/release/bench/mek_bench --profile "$path" 20000 \
    >"$out/$path.log" 2>&1 || { cat "$out/$path.log" >&2; exit 1; }
  awk -v what="$path" -f scripts/callgrind_shares.awk "$out/$path.out"
done

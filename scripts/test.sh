#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites through CTest, then the browser tests.
# With the argument asan, the C++ suites run again under AddressSanitizer and
# UndefinedBehaviorSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
jobs=$(nproc)
if [ "$preset" = default ]; then scripts/deps.sh test; else scripts/deps.sh build; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$jobs"
ctest --preset "$preset" -j"$jobs"
if [ "$preset" = default ] && [ -x tests/e2e/run.sh ]; then
  ZORHOST_PROGRAM="$PWD/build/default/hostsim/zorhost/zorhost" tests/e2e/run.sh
fi

#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites through CTest, then the browser tests.
# With the argument asan, the C++ suites run again under AddressSanitizer and
# UndefinedBehaviorSanitizer instead. With the argument windows, the module, the stand-in, the host
# program and the C++ suites are cross-built for Windows and the suites run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
jobs=$(nproc)
case "$preset" in
  default) scripts/deps.sh test ;;
  windows) scripts/deps.sh windows ;;
  *) scripts/deps.sh build ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$jobs"
ctest --preset "$preset" -j"$jobs"
if [ "$preset" = default ] && [ -x tests/e2e/run.sh ]; then
  ZORHOST_PROGRAM="$PWD/build/default/hostsim/zorhost/zorhost" tests/e2e/run.sh
fi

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
if [ "$preset" = windows ]; then
  # Under Wine, a test program now and then hangs when many start at once (the Wine server's
  # contention, not the code under test: each passes alone). Fewer at a time, a bound on each, and a
  # hung run tried again, so that a stall of Wine does not stop the suite.
  ctest --preset windows -j4 --timeout 180 --repeat until-pass:3
else
  ctest --preset "$preset" -j"$jobs"
fi
if [ "$preset" = default ] && [ -x tests/e2e/run.sh ]; then
  ZORHOST_PROGRAM="$PWD/build/default/hostsim/zorhost/zorhost" tests/e2e/run.sh
fi

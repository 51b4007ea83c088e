#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites through CTest, then the browser tests.
# With the argument asan, the C++ suites run again under AddressSanitizer and
# UndefinedBehaviorSanitizer instead; with clang, the C++ suites built by Clang 14. With the argument
# windows, the module, the stand-in, the host program and the C++ suites are cross-built for
# Windows and the suites run under Wine. MEK_JOBS bounds the build jobs and the tests run at once
# (default: one per core), for a machine shared with other work.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
jobs=${MEK_JOBS:-$(nproc)}
case "$preset" in
  default) scripts/deps.sh test ;;
  clang) scripts/deps.sh build clang ;;
  windows) scripts/deps.sh windows ;;
  *) scripts/deps.sh build ;;
esac
cmake --preset "$preset" >/dev/null
if [ "$preset" = windows ]; then
  # Four jobs at a time for the cross build, whose largest compiles take over 600 MB each. Each test
  # is a Wine process, which starts slower and runs the sweeps at a fraction of the native speed:
  # four at a time keep the machine's other work going, and a bound of 300 s on each (the longest
  # took under a minute) ends a hung one as a failure, with every process it started.
  cmake --build --preset windows -j4
  ctest --preset windows -j4 --timeout 300
else
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
fi
if [ "$preset" = default ] && [ -x tests/e2e/run.sh ]; then
  ZORHOST_PROGRAM="$PWD/build/default/hostsim/zorhost/zorhost" tests/e2e/run.sh
fi

#!/usr/bin/env bash
# Builds the module and the host program, then runs the host with its built-in sample product
# structure and prints the address to open in a browser. Extra arguments go to `zorhost serve`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target zorhost_program MEKExplicitWebInWin
exec build/default/hostsim/zorhost/zorhost serve "$@"

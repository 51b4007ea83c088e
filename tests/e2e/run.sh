#!/usr/bin/env bash
# Runs the browser tests: `zorhost serve` driven through Debian's chromium by playwright-core.
# ZORHOST_PROGRAM names the host program (default build/default/hostsim/zorhost/zorhost) and
# CHROMIUM_PATH the browser (default: chromium on PATH). Screenshots land in tests/e2e/artifacts/.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then npm ci --no-audit --no-fund --loglevel=error; fi
exec node --test --test-concurrency=1 "$@" ./*.test.mjs

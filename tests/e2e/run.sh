#!/usr/bin/env bash
# Runs the browser tests: `zorhost serve` driven through Debian's chromium by playwright-core.
# ZORHOST_PROGRAM names the host program (default build/default/hostsim/zorhost/zorhost) and
# CHROMIUM_PATH the browser (default: chromium on PATH). Screenshots land in tests/e2e/artifacts/.
# Every test starts what it drives (its own host, or a plain file server for a page without one)
# and fails on any page or console error and on any serious or critical axe-core finding.
set -euo pipefail
cd "$(dirname "$0")"
# npm ci again whenever a package of the lock file is missing (a checkout that gained one).
for package in playwright-core @axe-core/playwright axe-core typescript; do
  if [ ! -d "node_modules/$package" ]; then npm ci --no-audit --no-fund --loglevel=error; break; fi
done
exec node --test --test-concurrency=1 "$@" ./*.test.mjs

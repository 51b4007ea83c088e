#!/usr/bin/env bash
# Builds libzorhost, the module and the fuzz targets with clang 14 and the sanitizers into
# build/fuzz. Usage: fuzz/build.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build fuzz
jobs=${1:-6}
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B build/fuzz -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEK_WARNINGS_AS_ERRORS="${MEK_WERROR:-OFF}" >/dev/null
cmake --build build/fuzz -j"$jobs"

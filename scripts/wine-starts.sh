#!/usr/bin/env bash
# Starts a trivial Windows program (mek_wine_probe.exe, which ends at once) COUNT times through the
# Windows build's wine-run, the command CTest's emulator is, JOBS at a time, and reports every start
# that failed with its status and first line of error output. Fails when one did. Needs a built
# build/windows (scripts/test.sh windows, or the commands of docs/windows.md).
# Usage: scripts/wine-starts.sh [COUNT [JOBS]]   (defaults: 16000 starts, 4 at a time)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-16000}
jobs=${2:-4}
build=build/windows
run=$build/wine-run
probe=$build/bin/mek_wine_probe.exe
if [ ! -x "$run" ] || [ ! -f "$probe" ]; then
  echo "wine-starts.sh: no $run or $probe: build the preset windows first" >&2
  exit 2
fi
# The Wine session, started as CTest starts it for a run of the tests, serves every start.
ctest --preset windows -R '^WineSession\.Start$' >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Worker w makes starts w, w + JOBS, w + 2 JOBS, ... and writes a line for each failed one.
worker() {
  local w=$1 i status
  : >"$work/failed.$w"
  for ((i = w; i <= count; i += jobs)); do
    status=0
    "$run" "$probe" </dev/null >/dev/null 2>"$work/err.$w" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "start $i: status $status: $(head -n 1 "$work/err.$w")" >>"$work/failed.$w"
    fi
  done
}
began=$(date +%s%N)
for ((w = 1; w <= jobs; w++)); do worker "$w" & done
wait
took=$((($(date +%s%N) - began) / 1000000))
cat "$work"/failed.*
failed=$(cat "$work"/failed.* | wc -l)
echo "wine-starts.sh: $count starts, $jobs at a time, $failed failed, in $((took / 1000)).$((took % 1000 / 100)) s"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Runs clang-tidy 14 (the checks of .clang-tidy) over the module's sources, with the compile commands
# of a build tree made by Clang: a GCC tree's commands carry GCC-only flags (-fno-gnu-unique) that
# clang's tools reject. Fails when clang-tidy reports an error (a source it cannot read, or a check
# raised to an error); its warnings are listed in the log and counted, and do not fail the run.
#
# Usage: scripts/clang-tidy.sh [BUILD_DIR]   (default build/clang, configured with the clang preset
#                                            when it holds no compile_commands.json yet)
# Environment: TIDY_JOBS (sources checked side by side, default 4).
# Log: clang-tidy.log in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/clang}
jobs=${TIDY_JOBS:-4}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy.sh: no clang-tidy (scripts/deps.sh clang)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  if [ "$build" = build/clang ]; then
    cmake --preset clang >/dev/null
  else
    echo "clang-tidy.sh: $build holds no compile_commands.json" >&2
    exit 2
  fi
fi

mapfile -t sources < <(find "$PWD/MEKStrRefinementWebInWin" -path '*/src/*.cpp' | sort)
log=$build/clang-tidy.log
status=0
printf '%s\n' "${sources[@]}" |
  xargs -d '\n' -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --use-color=false >"$log" 2>&1 || status=$?
warnings=$(grep -c ': warning: ' "$log" || true)
errors=$(grep -cE '(^|: )error: ' "$log" || true)
grep -E '(^|: )(warning|error): ' "$log" | sed "s|^$PWD/||" || true
echo "clang-tidy.sh: ${#sources[@]} sources, $warnings warnings, $errors errors (log: $log)"
if [ "$status" -ne 0 ] || [ "$errors" -ne 0 ]; then
  echo "clang-tidy.sh: clang-tidy reported errors" >&2
  exit 1
fi

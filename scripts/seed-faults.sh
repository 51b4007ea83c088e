#!/usr/bin/env bash
# The seeded-fault run: measures how many faults in the module's use of the host the suite catches.
# Each fault of the list (scripts/seed-faults.list) is a variant of the module, built in a build
# tree of the run's own by the project's CMake definition (tests/seeded: the fault applied to a
# copy of the module's sources, built by mek_add_module with the module's settings; unchanged
# sources are compiled once for all variants). The whole CTest suite of that tree runs against each
# variant, which MEK_MODULE_PATH names to every program of it (the C++ suite, zorhost, the module
# image's check, the installed package's), in stages that stop at the first failure:
#   1. the C++ suite (mek_tests) but its sweeps, in one process (it also replays the examples);
#   2. the failure and allocation sweeps, 3. the re-entrance sweep, 4. the host form sweep, each
#      case a test of its own as CTest runs them;
#   5. every other test of CTest (the sweeps of the examples through zorhost, the module image, the
#      installed package) but those labelled load (timed figures of the host program's server, which
#      no fault of the module changes), wine and browser.
# A fault is caught when a stage fails, crashes or hangs; the stage that caught it is recorded.
#
# Usage: scripts/seed-faults.sh [ID...]    (default: every fault of the list)
#        scripts/seed-faults.sh --check    every fault of the list applies to the current sources
# Environment:
#   SEED_PRESET        the configure preset of the run's tree (default: default; asan runs the
#                      faults under the sanitizers); warnings are not errors there, since a fault
#                      may well draw one and what is measured is the suite
#   SEED_GENERATOR     a CMake generator instead of the preset's (e.g. Ninja)
#   SEED_JOBS          faults run side by side (default 4); each fault's stages run one test at a
#                      time
#   SEED_BUILD_JOBS    build jobs (default: SEED_JOBS, at most 4, the machine's share for builds)
#   SEED_TIMEOUT       seconds per stage (default 900); each test of CTest's stages has 180
#   SEED_GTEST_FILTER  a --gtest_filter for the first stage, e.g. '-OwnershipStyle.*' to measure
#                      the host's own checks without the source reading
#   SEED_WORK          the work folder (default build/seed-faults); the tree in it is kept between
#                      runs, so that a later run builds only what changed
# Results: results.tsv in the work folder (id, kind, outcome, the stage that caught it), a log per
# fault under faults/ID (apply.log, build.log, suite.log), the whole build's log (build.log), and a
# summary.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/scripts/seed-faults.list
tool=$root/scripts/seed-faults.pl
module_dir=$root/MEKStrRefinementWebInWin/MEKExplicitWebInWin.m

if [ "${1:-}" = --check ]; then
  exec perl "$tool" check "$list" "$module_dir"
fi

preset=${SEED_PRESET:-default}
generator=${SEED_GENERATOR:-}
jobs=${SEED_JOBS:-4}
build_jobs=${SEED_BUILD_JOBS:-$((jobs < 4 ? jobs : 4))}
timeout_s=${SEED_TIMEOUT:-900}
work=${SEED_WORK:-$root/build/seed-faults}
gtest_filter=${SEED_GTEST_FILTER:-*}
tree=$work/tree-$preset

if [ $# -gt 0 ]; then
  ids=("$@")
else
  mapfile -t ids < <(perl "$tool" ids "$list")
fi

rm -rf "$work/faults" "$work/results.tsv"
mkdir -p "$work/faults"

# A fault whose text no longer occurs exactly once is not applied, and no variant is made for it.
applied=()
for id in "${ids[@]}"; do
  mkdir -p "$work/faults/$id"
  if perl "$tool" check "$list" "$module_dir" "$id" >/dev/null 2>"$work/faults/$id/apply.log"; then
    applied+=("$id")
  else
    printf '%s\tnot applied\n' "$id" >"$work/faults/$id/result"
  fi
done

if [ ${#applied[@]} -gt 0 ]; then
  # The tree is made anew when the generator asked for is not the one it was made with.
  if [ -n "$generator" ] && [ -f "$tree/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$tree/CMakeCache.txt"; then
    rm -rf "$tree"
  fi
  fault_list=$(IFS=';'; echo "${applied[*]}")
  cmake -S "$root" --preset "$preset" -B "$tree" ${generator:+-G "$generator"} \
    "-DMEK_SEEDED_FAULTS=$fault_list" -DMEK_WARNINGS_AS_ERRORS=OFF -DMEK_BUILD_BENCHMARKS=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 2; }
  # Everything CTest runs: the C++ suite and every program and module its tests use.
  cmake --build "$tree" -j"$build_jobs" >"$work/build.log" 2>&1 ||
    { tail -50 "$work/build.log" >&2; echo "seed-faults: the suite does not build" >&2; exit 2; }

  # Every variant is built again (its objects are kept): a variant that no longer builds leaves no
  # library of an earlier run behind. The build goes on past a variant that fails.
  while IFS=$'\t' read -r id library source_root; do rm -f "$library"; done <"$tree/seeded-faults.tsv"
  case $(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$tree/CMakeCache.txt") in
    Ninja*) keep_going=(-k 0) ;;
    *Makefiles) keep_going=(-k) ;;
    *) keep_going=() ;;
  esac
  cmake --build "$tree" -j"$build_jobs" --target mek_seeded_faults -- "${keep_going[@]}" >>"$work/build.log" 2>&1 || true
fi

# Runs the suite against one variant of the module, stage after stage; stops at the first that
# fails, whose name it prints on its last line of output. Pointer-check reports are read against
# the variant's own copy of the sources; each run has a temporary folder of its own, since suites
# running side by side would share the tests' file names.
run_suite() {  # module-library source-root temporary-folder
  export TMPDIR="$3" TEST_TMPDIR="$3/" MEK_MODULE_PATH="$1" MEK_MODULE_SOURCE_DIR="$2"
  local rc=0
  local filter="$gtest_filter"
  if [[ $filter == *-* ]]; then filter="$filter:Flows/*"; else filter="$filter-Flows/*"; fi
  timeout "$timeout_s" "$tree/tests/mek_tests" --gtest_fail_fast --gtest_filter="$filter" || rc=$?
  if [ "$rc" -ne 0 ]; then echo "stage: the C++ suite"; return "$rc"; fi
  # The later stages: the suite's tests of each sweep, then CTest's other tests.
  local -a names=("the failure and allocation sweeps" "the re-entrance sweep" "the host form sweep" "the rest of CTest")
  local -a selections=("-L ^mek$ -R ^Flows/(FailureSweep|AllocationSweep)\\." "-L ^mek$ -R ^Flows/ReentranceSweep\\."
                       "-L ^mek$ -R ^Flows/HostFormSweep\\." "-LE ^(mek|load|wine|browser)$")
  local i
  for i in "${!names[@]}"; do
    local -a select
    read -ra select <<<"${selections[$i]}"
    timeout "$timeout_s" ctest --test-dir "$tree" -j1 --stop-on-failure --timeout 180 --output-on-failure \
      --no-tests=ignore "${select[@]}" || rc=$?
    if [ "$rc" -ne 0 ]; then echo "stage: ${names[$i]}"; return "$rc"; fi
  done
}

run_fault() {  # id module-library source-root
  local id=$1 library=$2 source_root=$3 dir=$work/faults/$1
  if [ ! -f "$library" ]; then
    grep -F "/seeded/$id/" "$work/build.log" >"$dir/build.log" || true
    printf '%s\tdoes not build\n' "$id" >"$dir/result"
    return
  fi
  local rc=0
  mkdir -p "$dir/tmp"
  run_suite "$library" "$source_root" "$dir/tmp" >"$dir/suite.log" 2>&1 || rc=$?
  local stage
  stage=$(sed -n 's/^stage: //p' "$dir/suite.log" | tail -1)
  if [ "$rc" -eq 0 ]; then
    printf '%s\tmissed\t\n' "$id" >"$dir/result"
  elif [ "$rc" -eq 124 ]; then
    printf '%s\tcaught (hang)\t%s\n' "$id" "$stage" >"$dir/result"
  else
    printf '%s\tcaught\t%s\n' "$id" "$stage" >"$dir/result"
  fi
  rm -rf "$dir/tmp"
}
export -f run_suite run_fault
export work tree timeout_s gtest_filter

if [ ${#applied[@]} -gt 0 ]; then
  # Only the faults asked for: the tree may hold variants of an earlier run's faults too.
  awk -F'\t' 'NR == FNR { wanted[$1] = 1; next } ($1 in wanted) { print $1; print $2; print $3 }' \
    <(printf '%s\n' "${applied[@]}") "$tree/seeded-faults.tsv" |
    xargs -d '\n' -n 3 -P "$jobs" bash -c 'run_fault "$@"' _
fi

: >"$work/results.tsv"
for id in "${ids[@]}"; do
  printf '%s\t%s\t%s\n' "$id" "$(perl "$tool" kind "$list" "$id" 2>/dev/null || echo '?')" \
    "$(cut -f2,3 "$work/faults/$id/result" 2>/dev/null || printf 'not run\t')" >>"$work/results.tsv"
done
total=$(grep -cv -e 'not applied' -e 'does not build' -e 'not run' "$work/results.tsv" || true)
caught=$(grep -c $'\tcaught' "$work/results.tsv" || true)
echo "seed-faults: $caught of $total faults caught"
awk -F'\t' '$3 ~ /^caught/ { by[$4]++ } END { for (stage in by) printf "  caught by %s: %d\n", stage, by[stage] }' \
  "$work/results.tsv" | sort
grep -e $'\tmissed' -e 'not applied' -e 'does not build' -e 'not run' "$work/results.tsv" | sed 's/^/  /' || true
[ "$total" -gt 0 ] && [ $((caught * 100)) -ge $((total * 98)) ]

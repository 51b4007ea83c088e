#!/bin/sh
# Checks the Linux processes under the Windows programs that the build runs through Wine.
#
#   WineProcesses.sh personality PROBE WINE-RUN
#     A chain of three Windows programs, each started by the one before, runs with address
#     randomisation off in every process.
#   WineProcesses.sh timeout PROBE WINE-RUN CTEST START-SESSION...
#     A test that CTest ends at its time-out leaves none of the processes it started behind, and
#     the next start of the Wine session (the command START-SESSION...) ends a stray Wine program
#     instead of waiting for it, within 10 s.
#
# PROBE is mek_wine_probe.exe; its chains are told by a file named on each of their command lines.
set -eu

fail() {
  echo "WineProcesses.sh: $*" >&2
  exit 1
}

# Linux's flag in a process's personality that turns address randomisation off.
addr_no_randomize=$((0x0040000))

# The live processes whose command line holds $1 (a zombie's is empty).
processes_of() {
  for entry in /proc/[0-9]*; do
    line=$(tr '\0' ' ' 2>/dev/null <"$entry/cmdline") || continue
    case "$line" in *"$1"*) echo "${entry#/proc/}" ;; esac
  done
}

# The processes of Windows programs among them: Wine names a program's process by its Windows path.
programs_of() {
  for pid in $(processes_of "$1"); do
    first=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n 1) || continue
    case "$first" in *mek_wine_probe.exe) echo "$pid" ;; esac
  done
}

describe() {
  for pid in "$@"; do
    printf "  %s: %s\n" "$pid" "$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" >&2
  done
}

end_all_of() {
  for pid in $(processes_of "$1"); do kill -KILL "$pid" 2>/dev/null || true; done
}

# Waits at most $2 s until the file $1 has $3 lines.
wait_for_lines() {
  tries=$(($2 * 10))
  while [ "$(cat "$1" 2>/dev/null | wc -l)" -lt "$3" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Waits at most $2 s until no process names $1.
wait_for_none_of() {
  tries=$(($2 * 10))
  while [ -n "$(processes_of "$1")" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

milliseconds() { echo $(($(date +%s%N) / 1000000)); }

mode=${1-}
[ $# -ge 3 ] || fail "usage: WineProcesses.sh personality|timeout PROBE WINE-RUN [CTEST START-SESSION...]"
probe=$2
wine_run=$3
shift 3
folder=$(mktemp -d)
trap 'end_all_of "$folder"; rm -rf "$folder"' EXIT

case "$mode" in
personality)
  held=$folder/held
  "$wine_run" "$probe" hold "Z:$held" 2 </dev/null >/dev/null 2>&1 &
  wait_for_lines "$held" 60 3 || fail "the chain of three programs did not start within 60 s"
  programs=$(programs_of "$held")
  [ "$(echo "$programs" | wc -w)" -ge 3 ] || fail "fewer than three program processes of the chain: $programs"
  for pid in $(processes_of "$held"); do
    personality=$(cat "/proc/$pid/personality" 2>/dev/null) || continue
    echo "process $pid: personality $personality"
    [ $((0x$personality & addr_no_randomize)) -ne 0 ] || { describe "$pid"; fail "address randomisation is on in process $pid"; }
  done
  ;;
timeout)
  [ $# -ge 2 ] || fail "timeout needs CTEST and START-SESSION..."
  ctest=$1
  shift
  # A test that holds a chain of three programs until CTest ends it at its time-out.
  held=$folder/held
  mkdir "$folder/tests"
  cat >"$folder/tests/CTestTestfile.cmake" <<EOF
add_test(HeldChain "$wine_run" "$probe" hold "Z:$held" 2)
set_tests_properties(HeldChain PROPERTIES TIMEOUT 10)
EOF
  if (cd "$folder/tests" && "$ctest" >"$folder/ctest.log" 2>&1); then
    cat "$folder/ctest.log" >&2
    fail "the test holding the chain passed"
  fi
  grep -q "HeldChain .*Timeout" "$folder/ctest.log" || { cat "$folder/ctest.log" >&2; fail "the test holding the chain did not time out"; }
  [ "$(cat "$held" 2>/dev/null | wc -l)" -ge 3 ] || fail "the chain of three programs had not started when CTest ended the test"
  if ! wait_for_none_of "$held" 5; then
    left=$(processes_of "$held")
    describe $left
    fail "processes the ended test started are still running: $left"
  fi
  echo "a test ended by CTest at its time-out left no process"

  # A stray program keeps the prefix's Wine server alive for as long as it runs.
  stray=$folder/stray
  "$wine_run" "$probe" hold "Z:$stray" 0 </dev/null >/dev/null 2>&1 &
  wait_for_lines "$stray" 60 1 || fail "the stray program did not start within 60 s"
  start=$(milliseconds)
  "$@" || fail "the session did not start (status $?)"
  took=$(($(milliseconds) - start))
  echo "the session started in $took ms with a stray program running"
  [ "$took" -lt 10000 ] || fail "the session took $took ms to start, 10000 at most"
  wait_for_none_of "$stray" 5 || fail "the stray program outlived the start of the session"
  wait
  ;;
*)
  fail "unknown mode '$mode'"
  ;;
esac

#!/bin/sh
# Starts the Wine server of the build's Wine prefix for a run of the tests, and Wine's services
# with it, before the first test program runs. Usage: StartWine.sh WINESERVER WINE-RUN, with
# WINEPREFIX set, where WINE-RUN is the build's wine-run (cmake/WineRun.sh.in).
#
# Whatever Wine starts on behalf of a program (the server, services.exe and the device services)
# inherits that program's standard output and error. Started by a test, they would hold CTest's
# pipes open until the last Wine program of the whole run ends, and CTest would wait for that test
# until its time is up. Started here, with their standard streams on /dev/null, they serve every
# test and keep no test's output open. The server stays 10 s after its last program ends, so it
# lasts through the gaps between tests and goes by itself after the run.
set -eu
wineserver=$1
wine_run=$2
# Whatever still runs in the prefix when a run starts is left over: the server of the build's test
# discovery or of an earlier run, with the streams of whoever started it, and any Wine program a
# killed test or a run by hand left behind, which would keep that server alive for as long as it
# runs. It is all ended now (the server saves the registry as it goes) instead of being waited
# for; the wait for the server to go is bounded.
"$wineserver" -k </dev/null >/dev/null 2>&1 || true
if ! timeout 10 "$wineserver" -w </dev/null >/dev/null 2>&1; then
  echo "StartWine.sh: the Wine server of $WINEPREFIX did not end within 10 s of wineserver -k" >&2
  exit 1
fi
"$wineserver" -p10 </dev/null >/dev/null 2>&1
"$wine_run" wineboot </dev/null >/dev/null 2>&1

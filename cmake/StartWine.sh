#!/bin/sh
# Starts the Wine server of the build's Wine prefix for a run of the tests, and Wine's services
# with it, before the first test program runs. Usage: StartWine.sh WINESERVER WINE
#
# Whatever Wine starts on behalf of a program (the server, services.exe and the device services)
# inherits that program's standard output and error. Started by a test, they would hold CTest's
# pipes open until the last Wine program of the whole run ends, and CTest would wait for that test
# until its time is up. Started here, with their standard streams on /dev/null, they serve every
# test and keep no test's output open. The server stays 10 s after its last program ends, so it
# lasts through the gaps between tests and goes by itself after the run.
set -eu
wineserver=$1
wine=$2
# A server still running, such as the one the build's test discovery started, may hold the build's
# pipes and goes when its last program ends: it is waited for, so that the one started here, with
# standard streams of its own, is the one the tests use.
"$wineserver" -w </dev/null >/dev/null 2>&1 || true
"$wineserver" -p10 </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1

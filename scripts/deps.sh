#!/usr/bin/env bash
# Makes sure the Debian packages the project needs are installed. As root it installs what is
# missing with apt-get; otherwise it prints the exact command to run and fails.
# Usage: scripts/deps.sh [build|test|fuzz]...   (default: build; test adds the browser tests' needs)
set -euo pipefail

build=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev valgrind nlohmann-json3-dev
       duktape-dev libtinyxml2-dev libcpp-httplib-dev)
# Node.js and Chromium may come from elsewhere than Debian (npm ships inside some Node.js builds):
# a command already on PATH counts as installed.
browser=(nodejs:node npm:npm chromium:chromium)
fuzz=(clang-14 libclang-rt-14-dev)

wanted=("${build[@]}")
for what in "${@:-build}"; do
  case "$what" in
    build) ;;
    test) wanted+=("${browser[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    *) echo "deps.sh: unknown set '$what'" >&2; exit 2 ;;
  esac
done

missing=()
for entry in "${wanted[@]}"; do
  pkg=${entry%%:*}
  if [ "$pkg" != "$entry" ] && command -v "${entry#*:}" >/dev/null 2>&1; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "deps.sh: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "deps.sh: missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

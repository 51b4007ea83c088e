#!/usr/bin/env bash
# Makes sure the Debian packages the project needs are installed. As root it installs what is
# missing with apt-get; otherwise it prints the exact command to run and fails.
# Usage: scripts/deps.sh [build|test|fuzz|clang|windows]...
#   (default: build; test adds the browser tests' needs; clang the Clang build and clang-tidy;
#   windows the cross compiler, Wine and the sources the Windows build compiles its libraries from)
set -euo pipefail

build=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev valgrind nlohmann-json3-dev
       duktape-dev libtinyxml2-dev libboost1.81-dev)
# Node.js and Chromium may come from elsewhere than Debian (npm ships inside some Node.js builds):
# a command already on PATH counts as installed.
browser=(nodejs:node npm:npm chromium:chromium)
fuzz=(clang-14 libclang-rt-14-dev)
clang=(clang-14 clang-tidy-14)
# The Windows build: MinGW-w64's compilers in their POSIX-threads flavour, Wine for 64-bit programs,
# setarch and tini, through which the build starts Wine (cmake/WineRun.sh.in), GoogleTest's
# sources, and dpkg-source to unpack tinyxml2's source package (below).
windows=(g++-mingw-w64-x86-64-posix wine64 util-linux tini googletest dpkg-dev)

wanted=("${build[@]}")
want_tinyxml2_source=0
for what in "${@:-build}"; do
  case "$what" in
    build) ;;
    test) wanted+=("${browser[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    clang) wanted+=("${clang[@]}") ;;
    windows) wanted+=("${windows[@]}"); want_tinyxml2_source=1 ;;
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

# tinyxml2's source for the Windows build: no binary package ships it, so it comes from Debian's
# source package (with Debian's patches), unpacked where cmake/Windows.cmake looks for it.
tinyxml2_source=${MEK_TINYXML2_SOURCE_DIR:-/usr/local/src/tinyxml2}
fetch_tinyxml2=0
if [ "$want_tinyxml2_source" = 1 ] && [ ! -f "$tinyxml2_source/tinyxml2.cpp" ]; then fetch_tinyxml2=1; fi

[ ${#missing[@]} -eq 0 ] && [ "$fetch_tinyxml2" = 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "deps.sh: missing packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  fi
  if [ "$fetch_tinyxml2" = 1 ]; then
    echo "deps.sh: tinyxml2's source is missing from $tinyxml2_source; unpack it with:" >&2
    echo "  sudo scripts/deps.sh windows" >&2
  fi
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# apt-get's own lines (each download, each package set up) go to standard error as they come, so
# that a long install shows its progress; -q leaves out the progress bars, which a log cannot show.
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps.sh: installing ${missing[*]}" >&2
  apt-get update -q >&2
  apt-get install -y -q "${missing[@]}" >&2
  echo "deps.sh: installed ${missing[*]}" >&2
fi

if [ "$fetch_tinyxml2" = 1 ]; then
  echo "deps.sh: unpacking tinyxml2's source package into $tinyxml2_source" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # The source twins of the machine's own Debian archives (those signed with Debian's archive key),
  # read through a private apt state, so that the machine's apt configuration stays as it is.
  mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/unpack"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /Signed-By: *\/usr\/share\/keyrings\/debian-archive-keyring\.gpg/ { sub(/Types: *deb/, "Types: deb-src"); print }' \
      "$file" > "$work/sources/$(basename "$file")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(\[[^]]*debian-archive-keyring[^]]*\]\)/deb-src \1/p' /etc/apt/sources.list > "$work/sources/list.list"
  fi
  if ! grep -qs . "$work"/sources/*; then
    echo "deps.sh: no apt source signed with Debian's archive key to fetch tinyxml2's source from" >&2
    exit 1
  fi
  apt_private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources"
               -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
  apt-get -q "${apt_private[@]}" update >&2
  (cd "$work/unpack" && apt-get -q "${apt_private[@]}" source tinyxml2 >&2)
  unpacked=$(find "$work/unpack" -mindepth 2 -maxdepth 2 -name tinyxml2.cpp -printf '%h\n' | head -n 1)
  if [ -z "$unpacked" ]; then
    echo "deps.sh: tinyxml2's source package holds no tinyxml2.cpp" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$tinyxml2_source")"
  rm -rf "$tinyxml2_source"
  cp -r "$unpacked" "$tinyxml2_source"
fi

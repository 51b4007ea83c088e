#!/usr/bin/env bash
# The seeded-fault run: measures how many faults in the module's use of the host the suite catches.
# Each fault of the list (scripts/seed-faults.list) is applied alone to a copy of the module's
# sources; the copy is built into a module of its own (only the changed source is compiled again)
# and the whole C++ suite (mek_tests, which also replays the examples through zorhost) is run
# against it through MEK_MODULE_PATH. A fault is caught when the suite fails, crashes or hangs.
#
# Usage: scripts/seed-faults.sh [ID...]        (default: every fault of the list)
# Environment: SEED_JOBS (parallel faults, default 6), SEED_BUILD (the build tree whose suite and
# flags are used, default build/default; build/asan runs the faults under the sanitizers), SEED_TIMEOUT (seconds per suite run, default 300),
# SEED_GTEST_FILTER (a --gtest_filter for the suite, e.g. '-OwnershipStyle.*' to measure the host's
# own checks without the source reading), SEED_WORK (the work folder, default build/seed-faults).
# Results: build/seed-faults/results.tsv (id, kind, outcome), a log per fault, and a summary.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SEED_BUILD:-$root/build/default}
list=$root/scripts/seed-faults.list
jobs=${SEED_JOBS:-6}
timeout_s=${SEED_TIMEOUT:-300}
work=${SEED_WORK:-$root/build/seed-faults}
gtest_filter=${SEED_GTEST_FILTER:-*}
module=MEKStrRefinementWebInWin/MEKExplicitWebInWin.m
flags_dir=$build/$module/CMakeFiles/MEKExplicitWebInWin.dir

if [ ! -f "$flags_dir/flags.make" ]; then
  echo "seed-faults: configure $build first (cmake --preset default)" >&2
  exit 2
fi
cmake --build "$build" -j"$jobs" --target mek_tests >/dev/null

# The module's own compile and link settings, as the build tree has them.
flag() { sed -n "s/^$1 = //p" "$flags_dir/flags.make"; }
cxx=$(awk '{print $1; exit}' "$flags_dir/link.txt")
defines=$(flag CXX_DEFINES)
# Warnings are not errors here: a fault may well draw one, and what is measured is the suite.
flags=$(flag CXX_FLAGS | sed 's/ -Werror//g')
host_includes=$(flag CXX_INCLUDES | tr ' ' '\n' | grep -v "/$module/include" | tr '\n' ' ')
libzorhost=$build/hostsim/libzorhost.so
# Every source of the module, by its name without the extension.
mapfile -t sources < <(cd "$root/$module/src" && ls -- *.cpp | sed 's/\.cpp$//')

compile() {  # source-folder object
  # shellcheck disable=SC2086
  $cxx $defines -I"$1/include" $host_includes $flags -c "$1/src/$2.cpp" -o "$3"
}
link() {  # module-folder objects... -> library
  local dir=$1 out=$2
  shift 2
  # shellcheck disable=SC2046
  $cxx -fPIC -shared $(grep -o -- '-fsanitize=[^ ]*' <<<"$flags") -Wl,--no-undefined \
    -Wl,--version-script="$dir/MEKExplicitWebInWin.exports" \
    -Wl,-soname,libMEKExplicitWebInWin.so -o "$out" "$@" -Wl,-rpath,"$(dirname "$libzorhost")" "$libzorhost"
}

rm -rf "$work"
mkdir -p "$work/base/obj" "$work/faults"
mkdir -p "$work/base/root/$module"
cp -r "$root/$module/." "$work/base/root/$module"
ln -s "root/$module" "$work/base/src-tree"
for s in "${sources[@]}"; do compile "$work/base/src-tree" "$s" "$work/base/obj/$s.o" & done
wait
export -f compile link
export cxx defines flags host_includes libzorhost work build timeout_s module gtest_filter
export SOURCES="${sources[*]}"

# Applies fault ID of the list to the tree in $2: each of its changes replaces a text that must
# occur exactly once. Prints the files it changed.
apply_fault() {
  perl -e '
    my ($list, $id, $tree) = @ARGV;
    open(my $in, "<", $list) or die "no list\n";
    my $found = 0;
    while (my $line = <$in>) {
      chomp $line;
      next if $line =~ /^\s*(#|$)/;
      my ($fid, $kind, $file, $find, $replace, $what) = split /\t/, $line;
      next unless $fid eq $id;
      $found = 1;
      for ($find, $replace) { s/\\n/\n/g; s/\\t/\t/g; }
      my $path = "$tree/$file";
      open(my $f, "<", $path) or die "$id: no file $file\n";
      local $/; my $text = <$f>; close $f;
      my $count = () = $text =~ /\Q$find\E/g;
      die "$id: the text to change occurs $count times in $file\n" if $count != 1;
      $text =~ s/\Q$find\E/$replace/;
      open(my $o, ">", $path) or die; print $o $text; close $o;
      print "$file\n";
    }
    die "$id: not in the list\n" unless $found;
  ' "$list" "$1" "$2"
}
export -f apply_fault
export list

run_fault() {
  local id=$1 dir=$work/faults/$1
  mkdir -p "$dir/obj" "$dir/root"
  cp -r "$work/base/root/." "$dir/root"
  ln -s "root/$module" "$dir/tree"
  local changed
  if ! changed=$(apply_fault "$id" "$dir/tree" 2>"$dir/apply.log"); then
    printf '%s\tnot applied\n' "$id" >"$dir/result"
    return
  fi
  local objects=() s
  read -ra sources <<<"$SOURCES"
  for s in "${sources[@]}"; do
    if grep -q "^include/" <<<"$changed" || grep -qx "src/$s.cpp" <<<"$changed"; then
      if ! compile "$dir/tree" "$s" "$dir/obj/$s.o" >>"$dir/build.log" 2>&1; then
        printf '%s\tdoes not build\n' "$id" >"$dir/result"
        return
      fi
      objects+=("$dir/obj/$s.o")
    else
      objects+=("$work/base/obj/$s.o")
    fi
  done
  if ! link "$dir/tree" "$dir/libMEKExplicitWebInWin.so" "${objects[@]}" >>"$dir/build.log" 2>&1; then
    printf '%s\tdoes not build\n' "$id" >"$dir/result"
    return
  fi
  local rc=0
  # Pointer-check reports are read against the faulty copy's own sources; each run has a temporary
  # folder of its own, since suites running side by side would share the tests' file names.
  mkdir -p "$dir/tmp"
  TMPDIR="$dir/tmp" TEST_TMPDIR="$dir/tmp/" \
    MEK_MODULE_PATH="$dir/libMEKExplicitWebInWin.so" MEK_MODULE_SOURCE_DIR="$dir/root" timeout "$timeout_s" \
    "$build/tests/mek_tests" --gtest_fail_fast --gtest_filter="$gtest_filter" >"$dir/suite.log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    printf '%s\tmissed\n' "$id" >"$dir/result"
  elif [ "$rc" -eq 124 ]; then
    printf '%s\tcaught (hang)\n' "$id" >"$dir/result"
  else
    printf '%s\tcaught\n' "$id" >"$dir/result"
  fi
  rm -rf "$dir/tree" "$dir/root" "$dir/obj" "$dir/tmp"
}
export -f run_fault

if [ $# -gt 0 ]; then
  ids=("$@")
else
  mapfile -t ids < <(grep -v '^\s*\(#\|$\)' "$list" | cut -f1 | sort -u)
fi
printf '%s\n' "${ids[@]}" | xargs -P "$jobs" -I{} bash -c 'run_fault "$1"' _ {}

: >"$work/results.tsv"
for id in "${ids[@]}"; do
  kind=$(grep -P "^$id\t" "$list" | head -1 | cut -f2)
  printf '%s\t%s\t%s\n' "$id" "$kind" "$(cut -f2 "$work/faults/$id/result")" >>"$work/results.tsv"
done
total=$(grep -cv -e 'not applied' -e 'does not build' "$work/results.tsv" || true)
caught=$(grep -c $'\tcaught' "$work/results.tsv" || true)
echo "seed-faults: $caught of $total faults caught"
grep -e $'\tmissed' -e 'not applied' -e 'does not build' "$work/results.tsv" | sed 's/^/  /' || true
[ "$total" -gt 0 ] && [ $((caught * 100)) -ge $((total * 95)) ]

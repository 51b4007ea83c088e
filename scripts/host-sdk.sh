#!/usr/bin/env bash
# The modules built against an external host, as CI runs it, with the stand-in playing the third
# party: the default build's stand-in is laid out as a host SDK in a prefix of its own (install
# component standin-sdk: include/ and lib/libzorhost.so), and every plug-in of the tree (the module,
# the suite's test plug-ins, any other that mek_add_module builds; the default build's must all be
# among them) is built from a build tree of its own against that prefix alone
# (MEK_HOST_INCLUDE_DIRS, MEK_HOST_LIBRARIES). Checked there: no compile command names a folder of
# the source tree's host/ or hostsim/, no header of them was read (the compiler's dependency
# files), the SDK's headers were, and each plug-in links the SDK's library and nothing of the
# default build. Then the default build's CTest suite (the C++ suite, the example replays, the
# sweeps of the examples through zorhost, the module image's check, the installed-package tests;
# not the load tests) runs against the plug-ins so built (MEK_MODULE_PATH,
# MEK_FAULT_STATIC_DESTRUCTOR_PATH, MEK_FAULT_REFERENCES_PATH), once the example replays were seen
# to fail with MEK_MODULE_PATH naming no module; and the tree's install is checked to hold the
# module, its pages and descriptions, and nothing of the host.
# Usage: scripts/host-sdk.sh, after scripts/test.sh (whose build/default it reuses).
# Work folder: build/host-sdk (sdk/ the SDK's prefix, build/ the tree, prefix/ its install, tmp/ the
# suite's temporary folder, logs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
default=$root/build/default
work=$root/build/host-sdk
sdk=$work/sdk
tree=$work/build
jobs=4

fail() {
  echo "host-sdk.sh: $*" >&2
  exit 1
}

[ -x "$default/tests/mek_tests" ] || fail "no $default/tests/mek_tests: run scripts/test.sh first"
rm -rf "$sdk" "$work/prefix" "$work/tmp"
mkdir -p "$work"

# The SDK, and the tree built against it (the default preset's settings, warnings as errors when
# MEK_WERROR is ON).
cmake --install "$default" --prefix "$sdk" --component standin-sdk >/dev/null
cmake --preset default -B "$tree" "-DMEK_HOST_INCLUDE_DIRS=$sdk/include" "-DMEK_HOST_LIBRARIES=$sdk/lib/libzorhost.so" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "the tree does not configure"; }

# The plug-ins of each build, as mek_add_module listed them (target, folder, file). Every plug-in of
# the default build is one of the tree's too, but the module's seeded-fault variants (tests/seeded:
# copies of the module's own sources, built for the suite alone).
[ -f "$default/mek-plugins.tsv" ] && [ -f "$tree/mek-plugins.tsv" ] || fail "a build lists no plug-ins (mek-plugins.tsv)"
left_out=$(comm -23 <(awk -F'\t' '$2 != "tests/seeded" { print $1 }' "$default/mek-plugins.tsv" | sort -u) \
                    <(cut -f1 "$tree/mek-plugins.tsv" | sort -u) | paste -s -d ' ')
[ -z "$left_out" ] || fail "plug-ins of the stand-in build that the build against the SDK leaves out (add their" \
                           "folder in the external-host branch of CMakeLists.txt): $left_out"
mapfile -t targets < <(cut -f1 "$tree/mek-plugins.tsv")
mapfile -t plugins < <(cut -f3 "$tree/mek-plugins.tsv")
plugin_file() { awk -F'\t' -v target="$1" '$1 == target { print $3 }' "$tree/mek-plugins.tsv"; }
cmake --build "$tree" -j"$jobs" --target all "${targets[@]}" >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log" >&2; fail "the tree does not build"; }

module=$(plugin_file MEKExplicitWebInWin)
fault_static_destructor=$(plugin_file mek_fault_static_destructor)
fault_references=$(plugin_file mek_fault_references)
probe=$(plugin_file MEKConformanceProbe)
for plugin in "${plugins[@]}"; do [ -f "$plugin" ] || fail "the tree made no $plugin"; done
for plugin in "$module" "$fault_static_destructor" "$fault_references" "$probe"; do
  [ -n "$plugin" ] || fail "the tree lists no module or no test plug-in of the suite"
done

# Every include folder of every compile command is the SDK's or inside a plug-in's own folder.
commands=$tree/compile_commands.json
[ "$(grep -c '"command"' "$commands")" -gt 0 ] || fail "no compile commands in $commands"
mapfile -t plugin_dirs < <(cut -f2 "$tree/mek-plugins.tsv" | sort -u)
while IFS= read -r folder; do
  own=0
  [ "$folder" = "$sdk/include" ] && own=1
  for dir in "${plugin_dirs[@]}"; do
    case $folder in "$root/$dir" | "$root/$dir"/*) own=1 ;; esac
  done
  [ "$own" = 1 ] || fail "a compile command takes headers from $folder"
done < <(grep -o -E -- '-(I|isystem|iquote|idirafter) ?[^ "]+' "$commands" | sed -E 's/^-(I|isystem|iquote|idirafter) ?//' | sort -u)
if grep -q -F -e "$root/host/" -e "$root/hostsim" "$commands"; then
  fail "a compile command names the source tree's host/ or hostsim/: $(grep -o -F -e "$root/host/" -e "$root/hostsim" "$commands" | head -1)"
fi
# The headers the compiler read.
mapfile -t depfiles < <(find "$tree" -name '*.o.d')
[ ${#depfiles[@]} -gt 0 ] || fail "no dependency files in $tree"
if grep -l -F -e "$root/host/" -e "$root/hostsim/" "${depfiles[@]}" >"$work/leaks.txt"; then
  fail "the compiler read headers of the source tree's host/ or hostsim/: $(head -1 "$work/leaks.txt")"
fi
grep -q -F "$sdk/include/ZORObjectModel.h" "${depfiles[@]}" || fail "no compile read the SDK's headers"

# Each plug-in needs the SDK's library and is linked against it alone.
for plugin in "${plugins[@]}"; do
  dynamic=$(readelf -d "$plugin")
  grep -q 'NEEDED.*\[libzorhost\.so\]' <<<"$dynamic" || fail "$plugin does not need libzorhost.so"
  grep -q "RUNPATH.*\[$sdk/lib" <<<"$dynamic" || fail "$plugin is not linked against $sdk/lib: $(grep PATH <<<"$dynamic")"
done
if grep -r -l -F -e "$root/host/" -e "$root/hostsim" -e "$default/" --include=link.txt "$tree" >"$work/leaks.txt"; then
  fail "a link command names the default build or the source tree's host/ or hostsim/: $(head -1 "$work/leaks.txt")"
fi

# The suite takes the module it names: named a file that is none, the example replays fail.
if MEK_MODULE_PATH="$work/no-module.so" "$default/tests/mek_tests" --gtest_filter='Examples/ExampleReplay.*' \
    >"$work/no-module.log" 2>&1; then
  fail "the example replays pass with MEK_MODULE_PATH naming no module: the suite does not test the module it names"
fi

# The default build's CTest suite, the example replays, the sweeps of the examples through zorhost,
# the module image's check and the installed-package tests among it, against the plug-ins built
# against the SDK: every test takes the plug-ins the environment names, the installed-package tests
# in a prefix of the work folder (TMPDIR). The load tests' timed figures are left out.
mkdir -p "$work/tmp"
status=0
TMPDIR="$work/tmp" MEK_MODULE_PATH="$module" MEK_FAULT_STATIC_DESTRUCTOR_PATH="$fault_static_destructor" \
  MEK_FAULT_REFERENCES_PATH="$fault_references" MEK_PROBE_PATH="$probe" \
  ctest --test-dir "$default" -j"$jobs" -LE '^(load|wine|browser)$' --timeout 600 --output-on-failure \
  >"$work/ctest.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -E '^[0-9]+% tests passed|\(Failed\)|\(Timeout\)|\*\*\*' "$work/ctest.log" | head -40 >&2
  fail "the suite fails against the plug-ins built against the SDK (log in $work/ctest.log)"
fi
passed=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$work/ctest.log")
replays=$(grep -c 'Examples/ExampleReplay\..* Passed' "$work/ctest.log" || true)
[ -n "$passed" ] && [ "$passed" -gt 0 ] && [ "$replays" -gt 0 ] || fail "the suite ran no test, or no example replay"
[ -d "$work/tmp/install-consumer/prefix" ] || fail "the installed-package tests did not take the module in $work/tmp"

# The tree's install: the module, its pages and descriptions, its headers and package, nothing of the host.
cmake --install "$tree" --prefix "$work/prefix" >/dev/null
for file in lib/libMEKExplicitWebInWin.so share/MEKExplicitWebInWin/descriptions/ZORFilterWebViewer.xml \
            share/MEKExplicitWebInWin/descriptions/MEKStrRefinementAdvFilterViewer.xml \
            share/MEKExplicitWebInWin/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html \
            share/MEKExplicitWebInWin/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html \
            include/MEKExplicitWebInWin/module/MEKTies.h lib/cmake/MEKExplicitWebInWin/MEKExplicitWebInWinConfig.cmake; do
  [ -f "$work/prefix/$file" ] || fail "the install of the tree made no $file"
done
for file in lib/libzorhost.so include/MEKExplicitWebInWin/host lib/cmake/MEKExplicitWebInWin/FindDuktape.cmake; do
  [ ! -e "$work/prefix/$file" ] || fail "the install of a module built against an external host holds $file"
done
readelf -d "$work/prefix/lib/libMEKExplicitWebInWin.so" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
  fail "the installed module's run path is not \$ORIGIN"

echo "host-sdk.sh: the module and the test plug-ins built against $sdk alone; $passed tests passed against them," \
     "the $replays example replays among them; the install checked"

#!/usr/bin/env bash
# The stand-in host working from an installed prefix alone (install.cmake made it): the installed
# host program loads the installed module, opens the explicit filter dialog and the advanced filter
# panel from the installed description files, and serves the pages the module asked for from the
# installed webapps folder, as a host's web-application server serves them at /webapps/.
#   1. explicit-dialog and advanced-panel, with the description folder set to the installed one,
#      replay to their expected journals (pointer-check lines and allocation sizes aside, which
#      change with any edit of the module's sources);
#   2. without the dialog's description file in that folder, the dialog does not open: the
#      descriptions of step 1 were read from there;
#   3. `zorhost serve --pages` on the installed webapps folder gives on the pages' port, at each page
#      address the module set in step 1, the installed page, and each file the page loads by a relative address the
#      installed file; the pages' host adapter, /webapps/host-adapter.js, is served as the host's
#      own (docs/pages.md) and is not installed.
# Usage: installed-files.sh PREFIX WORK_FOLDER EXAMPLES_FOLDER
set -euo pipefail
prefix=$1 work=$2 examples=$3
program=$prefix/bin/zorhost
module=$prefix/lib/libMEKExplicitWebInWin.so
share=$prefix/share/MEKExplicitWebInWin
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "installed-files: $*" >&2
  exit 1
}

# The example with the description folder set to $2 before its first host command (after its
# version line, when it has one), into $3.
with_descriptions() {
  awk -v line="{\"do\":\"description folder\",\"path\":\"$2\"}" '
    !done && /^\{/ { if (/"do":"version"/) { print; print line } else { print line; print }; done = 1; next }
    { print }' "$1" >"$3"
}
normalised() { sed -E 's/"(line|size)":[0-9]+/"\1":N/g' "$1"; }

# 1. The replays.
for example in explicit-dialog advanced-panel; do
  with_descriptions "$examples/$example.jsonl" "$share/descriptions" "$work/$example.jsonl"
  status=0
  "$program" run "$work/$example.jsonl" --module "$module" >"$work/$example.out" 2>"$work/$example.err" || status=$?
  [ "$status" -eq 0 ] && [ ! -s "$work/$example.err" ] ||
    fail "$example: the installed program failed the replay ($status): $(cat "$work/$example.err")"
  diff <(normalised "$examples/$example.expected.jsonl") <(normalised "$work/$example.out") >"$work/$example.diff" ||
    fail "$example: the replay from the installed files differs from $example.expected.jsonl:
$(head -40 "$work/$example.diff")"
done

# 2. The descriptions came from the installed folder.
mkdir -p "$work/descriptions"
cp "$share/descriptions/"*.xml "$work/descriptions/"
rm "$work/descriptions/ZORFilterWebViewer.xml"
with_descriptions "$examples/explicit-dialog.jsonl" "$work/descriptions" "$work/without-description.jsonl"
"$program" run "$work/without-description.jsonl" --module "$module" >"$work/without-description.out" 2>/dev/null || true
grep -q '"result":"open dialog"' "$work/without-description.out" || fail "no dialog opening ran without the description"
if grep '"result":"open dialog"' "$work/without-description.out" | grep -q '"hr":"0x00000000"'; then
  fail "a dialog opened without ZORFilterWebViewer.xml in the description folder: the installed one was not what was read"
fi

# 3. The pages. The page addresses the module set: the start-up argument "Url" followed by the path.
pages=()
for example in explicit-dialog advanced-panel; do
  url=$(sed -n 's/^{"do":"arg","name":"Url","value":"\([^"]*\)"}$/\1/p' "$examples/$example.jsonl" | head -n 1)
  [ -n "$url" ] || fail "$example sets no start-up argument Url"
  while IFS= read -r address; do
    pages+=("${address#"$url"}")
  done < <(grep '"call":"SetValue"' "$work/$example.out" | grep '"property":"Url"' |
           sed -n 's/.*"value":"\([^"]*\)".*/\1/p' | sort -u)
done
mapfile -t pages < <(printf '%s\n' "${pages[@]}" | sort -u)
[ ${#pages[@]} -eq 2 ] || fail "the module set ${#pages[@]} page addresses instead of the dialog's and the panel's: ${pages[*]}"

"$program" serve --port 0 --module "$module" --pages "$share/webapps" >"$work/serve.out" 2>"$work/serve.err" &
server=$!
stop_server() { kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
trap stop_server EXIT
# The pages' own port, printed first; the shell's address follows once the server listens. Files
# need no credential there.
port=''
for _ in $(seq 100); do
  if grep -q '^zorhost: open http://127.0.0.1:' "$work/serve.out"; then
    port=$(sed -n 's|^zorhost: pages at http://127.0.0.1:\([0-9]*\)/webapps/$|\1|p' "$work/serve.out" | head -n 1)
    break
  fi
  kill -0 "$server" 2>/dev/null || fail "zorhost serve ended: $(cat "$work/serve.err")"
  sleep 0.1
done
[ -n "$port" ] || fail "zorhost serve printed no pages' address: $(cat "$work/serve.out" "$work/serve.err")"

# GET $1 into $2 (the body) from the pages' port; fails unless the answer is 200.
get() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" "$port" >&3
  cat <&3 >"$2.response"
  exec 3<&-
  head -n 1 "$2.response" | grep -q '^HTTP/1.1 200 ' || fail "GET $1: $(head -n 1 "$2.response")"
  length=$(grep -a -i -m 1 '^content-length:' "$2.response" | tr -dc '0-9')
  [ -n "$length" ] || fail "GET $1: no Content-Length"
  tail -c "$length" "$2.response" >"$2"
}

served=0
for page in "${pages[@]}"; do
  case $page in /webapps/*) ;; *) fail "a page address outside /webapps/: $page" ;; esac
  file=$share$page
  [ -f "$file" ] || fail "no installed file for the page address $page: $file"
  get "$page" "$work/page"
  cmp -s "$work/page" "$file" || fail "GET $page is not the installed $file"
  served=$((served + 1))
  # What the page loads by a relative address (an absolute one is the host's own).
  folder=${page%/*}
  adapter=0
  while IFS= read -r reference; do
    case $reference in /* | *:*) continue ;; esac
    address=$(realpath -m -s "$folder/$reference")
    get "$address" "$work/asset"
    served=$((served + 1))
    if [ "$address" = /webapps/host-adapter.js ]; then
      [ ! -e "$share$address" ] || fail "the stand-in's form of the host adapter is installed: $share$address"
      adapter=1
      continue
    fi
    [ -f "$share$address" ] || fail "$page loads $reference, which is not installed"
    cmp -s "$work/asset" "$share$address" || fail "GET $address is not the installed file"
  done < <(grep -o -E '(src|href)="[^"]*"' "$file" | sed -E 's/^[a-z]+="(.*)"$/\1/')
  [ "$adapter" = 1 ] || fail "$page does not load the host adapter"
done

trap - EXIT
kill -TERM "$server"
status=0
wait "$server" || status=$?
[ "$status" -eq 0 ] || fail "zorhost serve ended with status $status: $(cat "$work/serve.err")"
grep -q '^zorhost: live objects: 0$' "$work/serve.out" || fail "zorhost serve left objects alive: $(cat "$work/serve.out")"
echo "installed-files: the dialog and the panel opened from $share/descriptions; $served files served for their pages," \
     "the pages' own from $share/webapps"

#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree: the three programs side by
# side with the help page, the installed quillox-cli finding its stub, and desktop entries
# and the MIME type that the freedesktop tools accept.
# Usage: install_check.sh CMAKE BUILD_DIR
set -euo pipefail

cmake_command="$1"
build="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillox-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cmake_command" --install "$build" --prefix "$prefix" >"$work/install.log"

for program in quillox quillox-cli qlxstub.exe; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
done
[ -f "$prefix/bin/quillox.html" ] || fail "bin/quillox.html (help beside the program) is missing"
for entry in quillox quillox-open quillox-encrypt quillox-encrypt-folder; do
  [ -f "$prefix/share/applications/$entry.desktop" ] || fail "share/applications/$entry.desktop is missing"
done
[ -f "$prefix/share/mime/packages/quillox.xml" ] || fail "share/mime/packages/quillox.xml is missing"
for size in 16 32 48 128; do
  [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/quillox.png" ] || fail "icon ${size}x${size} is missing"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/quillox.svg" ] || fail "the scalable icon is missing"

# The installed command-line program finds the stub beside itself: a self-decrypting
# output starts with the stub's bytes.
printf 'a letter to pack\n' >"$work/letter.txt"
printf 'install check password' >"$work/password"
if "$prefix/bin/quillox-cli" encrypt -x -q -p "$work/password" -o "$work/letter.exe" "$work/letter.txt" \
    >"$work/cli.log" 2>&1; then
  stub_size=$(stat -c %s "$prefix/bin/qlxstub.exe")
  cmp -s -n "$stub_size" "$prefix/bin/qlxstub.exe" "$work/letter.exe" \
    || fail "the self-decrypting output does not start with the installed stub"
else
  cat "$work/cli.log" >&2
  fail "the installed quillox-cli could not make a self-decrypting file"
fi

# The .qlx type opens in quillox with the path quoted after qlx_file; the file-manager
# action hands the selection to quillox-cli.
grep -qx 'Exec=quillox qlx_file %f' "$prefix/share/applications/quillox-open.desktop" \
  || fail "quillox-open.desktop does not start quillox qlx_file"
grep -qx 'MimeType=application/x-quillox;' "$prefix/share/applications/quillox-open.desktop" \
  || fail "quillox-open.desktop is not registered for application/x-quillox"
grep -qx 'Exec=quillox-cli handoff encrypt %F' "$prefix/share/applications/quillox-encrypt.desktop" \
  || fail "quillox-encrypt.desktop does not run quillox-cli handoff encrypt"

if command -v desktop-file-validate >/dev/null; then
  for entry in "$prefix"/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$(basename "$entry") does not validate"
  done
else
  echo "note: desktop-file-validate not installed (desktop-file-utils); entries not validated"
fi

if command -v update-mime-database >/dev/null; then
  cp -r "$prefix/share/mime" "$work/mime"
  if update-mime-database "$work/mime" >"$work/mime.log" 2>&1 && ! grep -qi 'warning\|error' "$work/mime.log"; then
    grep -qx 'application/x-quillox:\*.qlx' "$work/mime/globs" \
      || fail "the MIME database has no *.qlx glob for application/x-quillox"
  else
    cat "$work/mime.log" >&2
    fail "update-mime-database rejected quillox.xml"
  fi
else
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
    "$prefix/share/mime/packages/quillox.xml" || fail "quillox.xml is not well-formed XML"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree OK"

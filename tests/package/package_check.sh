#!/usr/bin/env bash
# Builds the Debian package into a temporary folder and checks it without installing it:
# its file list and control fields, lintian, the desktop entries, the MIME type and the
# software-centre metadata, the bash completion, and the programs run from the /usr layout
# unpacked under a temporary root (quillox-cli finds its stub in ../lib/quillox, the help
# page lies in share/quillox). Without dpkg-deb it checks `cmake --install` into a /usr-style
# prefix instead and says so.
# Usage: package_check.sh CMAKE BUILD_DIR VERSION
set -euo pipefail

cmake_command="$1"
build="$2"
version="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillox-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack_command="$(dirname "$cmake_command")/cpack"
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null && [ -x "$cpack_command" ]; then
  (cd "$build" && "$cpack_command" -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
  deb="$work/out/quillox_${version}_amd64.deb"
  [ -f "$deb" ] || { ls "$work/out" >&2; echo "FAIL: no quillox_${version}_amd64.deb" >&2; exit 1; }
  dpkg-deb -x "$deb" "$work/root"

  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = quillox ] || fail "Package is $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
  [ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
  for dependency in libqt6widgets6 qt6-qpa-plugins libqt6svg6 libc6; do
    field Depends | grep -q "$dependency" || fail "Depends does not name $dependency"
  done
  if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$' | grep -q .; then
    fail "files not owned by root"
  fi
  if command -v lintian >/dev/null; then
    lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
    if grep -q '^E: ' "$work/lintian.log"; then
      cat "$work/lintian.log" >&2
      fail "lintian reports errors"
    fi
  else
    echo "note: lintian not installed; the package is not linted"
  fi
else
  echo "note: dpkg-deb, dpkg-shlibdeps or cpack missing; checking 'cmake --install' into a /usr-style prefix instead"
  "$cmake_command" --install "$build" --prefix "$work/root/usr" >"$work/install.log"
fi
usr="$work/root/usr"

expected=(
  bin/quillox bin/quillox-cli lib/quillox/qlxstub.exe share/quillox/quillox.html
  share/applications/quillox.desktop share/applications/quillox-open.desktop
  share/applications/quillox-encrypt.desktop share/applications/quillox-encrypt-folder.desktop
  share/mime/packages/quillox.xml share/metainfo/example.quillox.Quillox.metainfo.xml
  share/icons/hicolor/16x16/apps/quillox.png share/icons/hicolor/32x32/apps/quillox.png
  share/icons/hicolor/48x48/apps/quillox.png share/icons/hicolor/128x128/apps/quillox.png
  share/icons/hicolor/scalable/apps/quillox.svg
  share/man/man1/quillox.1.gz share/man/man1/quillox-cli.1.gz share/man/man7/quillox-selfdecrypting.7.gz
  share/bash-completion/completions/quillox-cli
  share/kio/servicemenus/quillox-files.desktop share/kio/servicemenus/quillox-folder.desktop
  share/kio/servicemenus/quillox-qlx.desktop share/Thunar/sendto/quillox.desktop
  share/doc/quillox/copyright share/doc/quillox/changelog.gz
)
for file in "${expected[@]}"; do
  [ -f "$usr/$file" ] || fail "$file is missing"
done
for program in bin/quillox bin/quillox-cli lib/quillox/qlxstub.exe; do
  [ -x "$usr/$program" ] || fail "$program is not executable"
done

# The Windows stub ships beside the Linux one when the build made it.
if [ -f "$build/bin/qlxstub-windows.exe" ]; then
  windows_stub="$usr/lib/quillox/qlxstub-windows.exe"
  if [ -f "$windows_stub" ]; then
    [ "$(head -c 2 "$windows_stub")" = MZ ] || fail "lib/quillox/qlxstub-windows.exe is not a Windows program"
  else
    fail "lib/quillox/qlxstub-windows.exe is missing"
  fi
fi

for program in bin/quillox bin/quillox-cli lib/quillox/qlxstub.exe; do
  "$usr/$program" --version 2>&1 | grep -q "$version" || fail "$program --version does not say $version"
done

# The unpacked quillox-cli finds the stub in ../lib/quillox: a self-decrypting output
# starts with that stub's bytes, and running it gives the file back.
printf 'a letter to pack\n' >"$work/letter.txt"
printf 'package check password' >"$work/password"
if "$usr/bin/quillox-cli" encrypt -x -q -p "$work/password" -o "$work/letter.exe" "$work/letter.txt" \
    >"$work/cli.log" 2>&1; then
  stub_size=$(stat -c %s "$usr/lib/quillox/qlxstub.exe")
  cmp -s -n "$stub_size" "$usr/lib/quillox/qlxstub.exe" "$work/letter.exe" \
    || fail "the self-decrypting output does not start with the unpacked stub"
  mkdir "$work/out-letter"
  if "$work/letter.exe" -q -p "$work/password" -d "$work/out-letter" >"$work/stub.log" 2>&1; then
    cmp -s "$work/letter.txt" "$work/out-letter/letter.txt" || fail "the self-decrypting file gave other contents"
  else
    cat "$work/stub.log" >&2
    fail "the self-decrypting file did not extract"
  fi
else
  cat "$work/cli.log" >&2
  fail "the unpacked quillox-cli could not make a self-decrypting file"
fi

# The .qlx type opens in quillox with the path after qlx_file; the file-manager actions
# hand the selection to quillox-cli.
grep -qx 'Exec=quillox qlx_file %f' "$usr/share/applications/quillox-open.desktop" \
  || fail "quillox-open.desktop does not start quillox qlx_file"
grep -qx 'MimeType=application/x-quillox;' "$usr/share/applications/quillox-open.desktop" \
  || fail "quillox-open.desktop is not registered for application/x-quillox"
grep -qx 'Exec=quillox-cli handoff encrypt %F' "$usr/share/applications/quillox-encrypt.desktop" \
  || fail "quillox-encrypt.desktop does not run quillox-cli handoff encrypt"
grep -qx 'Exec=quillox-cli handoff encrypt-folder %f' "$usr/share/kio/servicemenus/quillox-folder.desktop" \
  || fail "the Dolphin folder action does not run quillox-cli handoff encrypt-folder"

if command -v desktop-file-validate >/dev/null; then
  for entry in "$usr"/share/applications/*.desktop "$usr/share/Thunar/sendto/quillox.desktop"; do
    desktop-file-validate "$entry" || fail "$entry does not validate"
  done
else
  echo "note: desktop-file-validate not installed (desktop-file-utils); entries not validated"
fi

if command -v update-mime-database >/dev/null; then
  cp -r "$usr/share/mime" "$work/mime"
  if update-mime-database "$work/mime" >"$work/mime.log" 2>&1 && ! grep -qi 'warning\|error' "$work/mime.log"; then
    grep -qx 'application/x-quillox:\*.qlx' "$work/mime/globs" \
      || fail "the MIME database has no *.qlx glob for application/x-quillox"
  else
    cat "$work/mime.log" >&2
    fail "update-mime-database rejected quillox.xml"
  fi
else
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
    "$usr/share/mime/packages/quillox.xml" || fail "quillox.xml is not well-formed XML"
fi

if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$usr/share/metainfo/example.quillox.Quillox.metainfo.xml" >"$work/appstream.log" 2>&1 \
    || { cat "$work/appstream.log" >&2; fail "appstreamcli rejects the metainfo file"; }
else
  echo "note: appstreamcli not installed (appstream); the metainfo file is not validated"
fi

if command -v zcat >/dev/null && command -v man >/dev/null; then
  for page in man1/quillox.1 man1/quillox-cli.1 man7/quillox-selfdecrypting.7; do
    MANWIDTH=80 man -l "$usr/share/man/$page.gz" >"$work/man.txt" 2>"$work/man.log" || fail "$page does not render"
    [ -s "$work/man.log" ] && { cat "$work/man.log" >&2; fail "$page renders with warnings"; }
    grep -q 'EXIT STATUS\|SEE ALSO' "$work/man.txt" || fail "$page has no EXIT STATUS or SEE ALSO section"
  done
fi

# Completion: commands, options of a command, the overwrite policies.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_line() {
    bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _quillox_cli quillox-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/quillox-cli" "$@"
  }
  [ "$(complete_line quillox-cli de | tr '\n' ' ')" = "decrypt " ] || fail "completion of 'de' is not decrypt"
  complete_line quillox-cli decrypt --ov | grep -qx -- '--overwrite' || fail "completion misses --overwrite"
  [ "$(complete_line quillox-cli decrypt --overwrite n | tr '\n' ' ')" = "never " ] \
    || fail "completion of the overwrite policy is wrong"
  complete_line quillox-cli encrypt --f | grep -qx -- '--force' || fail "completion misses --force"
else
  echo "note: bash-completion not installed; the completion is not tried"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package OK"

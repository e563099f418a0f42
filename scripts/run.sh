#!/usr/bin/env bash
# Starts the desktop program from a finished build. Without a display it says so and runs a
# short round trip with quillox-cli instead: a sample folder is encrypted and decrypted with
# a password file, and the result is compared with the original.
# Usage: scripts/run.sh BUILD_DIR
set -euo pipefail

build="${1:-build}"
bin="$build/bin"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if [ ! -x "$bin/quillox" ]; then
    echo "run: $bin/quillox is missing (was the build done with Qt 6?)" >&2
    exit 1
  fi
  exec "$bin/quillox"
fi

echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): the desktop program needs one."
echo "Running a short round trip with quillox-cli instead."

cli="$bin/quillox-cli"
if [ ! -x "$cli" ]; then
  echo "run: $cli is missing" >&2
  exit 1
fi

work="$(mktemp -d /tmp/quillox-demo.XXXXXX)"
trap 'rm -rf "$work"' EXIT

sample="$work/sample"
mkdir -p "$sample/letters/old" "$sample/pictures"
printf 'Dear reader,\nthis folder was packed and encrypted by quillox.\n' >"$sample/letters/hello.txt"
printf 'An older letter.\n' >"$sample/letters/old/2019.txt"
head -c 300000 /dev/urandom >"$sample/pictures/noise.bin"
: >"$sample/empty.txt"

password_file="$work/password"
printf 'correct horse battery staple' >"$password_file"
chmod 600 "$password_file"

echo "+ quillox-cli encrypt -r $sample -o $work/sample.qlx --password-file $password_file"
"$cli" encrypt -r "$sample" -o "$work/sample.qlx" --password-file "$password_file"

mkdir "$work/out"
echo "+ quillox-cli decrypt $work/sample.qlx -d $work/out --password-file $password_file"
"$cli" decrypt "$work/sample.qlx" -d "$work/out" --password-file "$password_file"

if diff -r "$sample" "$work/out/sample"; then
  echo "Round trip OK: the decrypted folder matches the original."
else
  echo "Round trip FAILED: the decrypted folder differs from the original." >&2
  exit 1
fi

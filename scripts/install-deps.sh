#!/usr/bin/env bash
# Installs the Debian packages quillox needs to build, test or benchmark, when missing (the
# build cross-compiles the Windows stub with MinGW-w64; its tests run it under Wine).
# As root it runs apt-get; otherwise it prints the command to run.
# Usage: scripts/install-deps.sh [build|bench|fuzz|tidy|gui-shots]...
set -euo pipefail

packages=(cmake ninja-build g++ pkgconf python3 libgtest-dev libgmock-dev libcli11-dev scdoc
          qt6-base-dev qt6-qpa-plugins qt6-svg-dev libzxcvbn-dev desktop-file-utils shared-mime-info
          dpkg-dev appstream lintian bash-completion clang-format
          g++-mingw-w64-x86-64-posix wine64)
for extra in "$@"; do
  case "$extra" in
    build) ;;
    bench) packages+=(libbenchmark-dev libssl-dev openssl hyperfine time tar coreutils) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    tidy) packages+=(clang-tidy) ;;
    gui-shots) packages+=(xvfb x11-apps imagemagick desktop-file-utils) ;;
    *) echo "install-deps: unknown group $extra" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}"
  echo "Run: sudo apt-get install ${missing[*]}"
  exit 1
fi

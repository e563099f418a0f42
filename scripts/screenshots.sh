#!/usr/bin/env bash
# Makes the README's screenshots (docs/images/*.png) from the real program under Xvfb, so
# they can be made again after the pages change. Installs what it needs (as root), builds
# the screenshot tool and runs it in a 1280 x 800 virtual display.
# Usage: scripts/screenshots.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps.sh build gui-shots
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quillox_screenshots
mkdir -p docs/images
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/quillox_screenshots" docs/images

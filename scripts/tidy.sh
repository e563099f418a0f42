#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the sources of the given folders, with the compile
# commands of a configured build. Any finding fails the run.
#   scripts/tidy.sh [folder...]   (default: the core: platform cipher format bundle container jobs)
#   TIDY_BUILD   the build folder whose compile_commands.json is used (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TIDY_BUILD:-build}
folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(platform cipher format bundle container jobs)

if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json: configure the build first (make build)" >&2
  exit 2
fi
files=()
for folder in "${folders[@]}"; do
  if [ ! -d "$folder" ]; then
    echo "tidy: no folder $folder" >&2
    exit 2
  fi
  files+=("$folder"/*.cpp)
done
echo "clang-tidy over ${folders[*]}: ${#files[@]} files"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
[ $status -eq 0 ] && echo "clang-tidy: no findings"
exit $status

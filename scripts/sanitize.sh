#!/usr/bin/env bash
# Builds the programs and their tests with sanitizers and runs the tests:
#   AddressSanitizer + UndefinedBehaviorSanitizer over every test, the desktop program's
#   included (the package check aside: it packages the build),
#   ThreadSanitizer over the test programs labelled `threads` (worker and window thread
#   together, the split cipher, the console programs' signal handling).
# The Windows stub is not built here (it runs only under Wine). Any finding fails the run.
# Usage: scripts/sanitize.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) flags=address,undefined; build=build-asan; gui=ON; target=all; select=(-E '^package_check$') ;;
    # The test programs labelled `threads` in tests/CMakeLists.txt: the cipher pass splits its
    # blocks over two threads, the jobs run on a worker, and the console programs run each
    # job on a worker thread that a signal cancels.
    # Most of them wait on a child process or a worker, so they run two per core.
    tsan) flags=thread; build=build-tsan; gui=OFF; target=threaded_tests; select=(-L '^threads$' -j $((jobs * 2))) ;;
    *) echo "sanitize: unknown kind $kind" >&2; exit 2 ;;
  esac
  echo "== $kind: building with -fsanitize=$flags"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLOX_GUI=$gui -DQUILLOX_SANITIZE="$flags" \
    -DQUILLOX_WINDOWS_STUB=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "$target"
  echo "== $kind: running tests"
  (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 900 "${select[@]}")
done

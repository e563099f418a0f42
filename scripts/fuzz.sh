#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the core with -fsanitize=fuzzer-no-link,address,
# undefined) in build-fuzz and runs each for a set time, one after the other, on one core.
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   targets to run (default: all), e.g. "bundle_reader cli_list"
#   FUZZ_BUILD     build folder (default build-fuzz)
# The working corpus grows in $FUZZ_BUILD/corpus/<target>, seeded from tests/fuzz/corpus;
# a crash is kept in $FUZZ_BUILD/crashes/<target>/ and fails the run. Every crash found
# becomes a fixed bug and a file of the committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
all=$(grep -E '^[a-z_]+$' tests/fuzz/targets.txt | tr '\n' ' ')
targets=${FUZZ_TARGETS:-$all}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLOX_GUI=OFF -DQUILLOX_TESTS=OFF -DQUILLOX_FUZZ=ON \
  -DQUILLOX_SANITIZE=fuzzer-no-link,address,undefined -DQUILLOX_WINDOWS_STUB=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' $targets)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TMPDIR=${TMPDIR:-/tmp}
status=0
for target in $targets; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/bin/fuzz_$target" "$corpus" "tests/fuzz/corpus/$target" -max_total_time="$seconds" \
      -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" \
      2>"$build/fuzz_$target.log"; then
    status=1
    echo "fuzz_$target found a crash: see $build/fuzz_$target.log and $crashes/"
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/fuzz_$target.log" || true
  echo "corpus: $(ls "$corpus" | wc -l) files"
done
exit $status

#!/usr/bin/env bash
# Runs the benchmarks of a build configured with -DQUILLOX_BENCH=ON (`make bench` does that).
# Usage: scripts/bench.sh BUILD_DIR
#   QUILLOX_BENCH_FILTER=REGEX   only the cipher benchmarks whose names match
#   QUILLOX_BENCH_JOBS=0         skip the job benchmarks
#   QUILLOX_BENCH_SCALE=N        divide the job benchmarks' sizes and entry counts by N (a quick check)
set -euo pipefail

build=${1:?usage: bench.sh BUILD_DIR}
bin="$build/bin"
here=$(cd "$(dirname "$0")" && pwd)

# 1. The cipher: one thread against OpenSSL's BF_ecb_encrypt, two cores, the file pass
#    (medians of 5 repetitions; the machine may be shared).
cipher_bench="$bin/quillox_bench_cipher"
[ -x "$cipher_bench" ] || { echo "bench: $cipher_bench not built (configure with -DQUILLOX_BENCH=ON)" >&2; exit 1; }
echo "== Cipher benchmark =="
"$cipher_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true ${QUILLOX_BENCH_FILTER:+--benchmark_filter="$QUILLOX_BENCH_FILTER"}

# 2. The jobs end to end (quillox-cli against its peers, timed with hyperfine).
if [ "${QUILLOX_BENCH_JOBS:-1}" != 0 ]; then
  if [ -x "$here/bench_jobs.sh" ] && [ -x "$bin/quillox-cli" ]; then
    echo
    echo "== Job benchmark =="
    "$here/bench_jobs.sh" "$bin"
  else
    echo
    echo "== Job benchmark: skipped (needs scripts/bench_jobs.sh and $bin/quillox-cli) =="
  fi
fi

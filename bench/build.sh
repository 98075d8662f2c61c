#!/usr/bin/env bash
# Builds the benchmark programs (Google Benchmark) for Release into build-bench/ (BENCH_BUILD_DIR),
# apart from the tests' build, which leaves them out. Names of targets may be given; default all.
#   bench/build.sh && build-bench/bench/encoding_bench
#   bench/build.sh encoding_bench
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"
build_benchmarks "$@"
echo "Benchmarks are in ${BENCH_BUILD_DIR}/bench/"

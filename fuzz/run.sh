#!/usr/bin/env bash
# Fuzzes the module loader and the S3M reader for a bounded time each and fails on any finding.
#   fuzz/run.sh SECONDS
# Configures a separate clang build with AddressSanitizer and UndefinedBehaviorSanitizer on
# every target (build-fuzz/, or $TINYSONG_FUZZ_BUILD), writes the seed images, then runs
# libFuzzer over a corpus per target that persists between runs. The S3M target is seeded with
# the shared S3M songs when they are there (longer ones are cut to the input size limit, which
# exercises the truncation paths too).
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TINYSONG_FUZZ_BUILD:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link" \
  -DTINYSONG_BUILD_TESTS=OFF -DTINYSONG_BUILD_BENCH=OFF -DTINYSONG_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target load_fuzz load_fuzz_seeds s3m_fuzz

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$seeds" "$corpus" "$artifacts"
"$build/fuzz/load_fuzz_seeds" "$seeds"

# libFuzzer exits non-zero on a crash, a sanitizer report, a leak, a timeout or running out of
# memory; set -e turns that into the script's failure.
"$build/fuzz/load_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds"

s3m_corpus=$build/fuzz-corpus-s3m
s3m_seeds=$root/../shared/modules
mkdir -p "$s3m_corpus"
[ -d "$s3m_seeds" ] || s3m_seeds=
"$build/fuzz/s3m_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$s3m_corpus" ${s3m_seeds:+"$s3m_seeds"}

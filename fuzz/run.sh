#!/usr/bin/env bash
# Fuzzes the module loader and the S3M reader for a bounded time each and fails on any finding.
#   fuzz/run.sh SECONDS
# Configures a separate clang build with AddressSanitizer and UndefinedBehaviorSanitizer on
# every target (build-fuzz/, or $TINYSONG_FUZZ_BUILD), writes the seed images, then runs
# libFuzzer over a corpus per target that persists between runs (in the build folder, outside
# git), so that `make fuzz` campaigns build on each other. At the end it prints, per target,
# what the run did: executions, executions per second, coverage (cov, ft) and corpus.
#
# Seeds of real size: the load target gets small crafted images, the built-in song and the
# shared S3M songs packed into images (see make_seeds.cpp); the S3M target the shared S3M songs
# themselves. Inputs may grow to FUZZ_MAX_LEN bytes (256 KB): big enough for the loader's
# budgets that scale with the image, small enough to keep executions quick. Each target has a
# dictionary of its format's magics and codes.
#
# Speed: the targets load and pack with small limits (see the targets), and libFuzzer gives an
# input energy in inverse proportion to its running time (-entropic_scale_per_exec_time), so
# the few inputs that still cost tens of milliseconds (a real song packed whole, an image with
# the master device) are mutated less often than the many that cost a fraction of one.
set -euo pipefail

seconds=${1:-60}
max_len=${FUZZ_MAX_LEN:-262144}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TINYSONG_FUZZ_BUILD:-$root/build-fuzz}
shared_modules=$root/../shared/modules

# The sample and DSP loops are left without coverage callbacks (coverage-ignorelist.txt). Neither
# ninja nor a compiler cache sees that file change, so the build uses a copy named by its
# contents: an edit changes the flags, and everything is compiled again.
mkdir -p "$build"
ignorelist=$build/coverage-ignorelist-$(md5sum <"$root/fuzz/coverage-ignorelist.txt" | cut -c1-12).txt
[ -f "$ignorelist" ] || cp "$root/fuzz/coverage-ignorelist.txt" "$ignorelist"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$ignorelist" \
  -DTINYSONG_BUILD_TESTS=OFF -DTINYSONG_BUILD_BENCH=OFF -DTINYSONG_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target load_fuzz load_fuzz_seeds s3m_fuzz

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$seeds" "$corpus" "$artifacts"
# Packing the songs takes a while under the sanitizers: only when the seed writer or the
# built-in song changed since the seeds were written.
stamp=$build/fuzz-seeds.written
stale=0
for input in "$build/fuzz/load_fuzz_seeds" "$root/song/tinysong.s3m" "$root/song/pack.toml"; do
  [ "$input" -nt "$stamp" ] && stale=1
done
if [ "$stale" = 1 ]; then
  song_args=("$root/song/tinysong.s3m:$root/song/pack.toml")
  [ -d "$shared_modules" ] && song_args+=("$shared_modules")
  "$build/fuzz/load_fuzz_seeds" "$seeds" "${song_args[@]}"
  touch "$stamp"
fi

# The S3M target reads the shared songs as they are (those above FUZZ_MAX_LEN cut short, which
# exercises the truncation paths too).
s3m_corpus=$build/fuzz-corpus-s3m
mkdir -p "$s3m_corpus"
s3m_seeds=$shared_modules
[ -d "$s3m_seeds" ] || s3m_seeds=

# One target: libFuzzer exits non-zero on a crash, a sanitizer report, a leak, a timeout or
# running out of memory, and so does this function (set -e ends the script).
summaries=()
fuzz_target() {
  local name=$1 dictionary=$2
  shift 2
  local log=$build/fuzz-$name.log
  set +e
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len="$max_len" \
    -entropic_scale_per_exec_time=1 -dict="$dictionary" -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" 2>&1 | tee "$log" |
    grep --line-buffered -E '^#[0-9]+.*(INITED|DONE|pulse)|ERROR|SUMMARY|^==|artifact'
  local status=${PIPESTATUS[0]}
  set -e
  local done_line executions rate
  done_line=$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -E 's/^#[0-9]+[[:space:]]+[A-Z]+[[:space:]]+//')
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  summaries+=("$name: ${executions:-?} executions in ${seconds} s, ${rate:-?}/s; ${done_line}")
  if [ "$status" -ne 0 ]; then
    echo "fuzz/run.sh: $name found something (exit $status); the input is in $artifacts, the log in $log" >&2
    exit "$status"
  fi
}

fuzz_target load_fuzz "$root/fuzz/module.dict" "$corpus" "$seeds"
fuzz_target s3m_fuzz "$root/fuzz/s3m.dict" "$s3m_corpus" ${s3m_seeds:+"$s3m_seeds"}

echo "fuzz/run.sh: no findings"
printf '  %s\n' "${summaries[@]}"

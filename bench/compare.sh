#!/usr/bin/env bash
# make bench: tinysong side by side with openmpt123 (8-tap sinc), in one run.
#
#   bench/compare.sh [BUILD_DIR [SMALL_BUILD_DIR]]
#
# Renders the built-in song, and real S3M songs from ../shared/modules packed with
# tinysong-pack, with `tinysong -o` to 16-bit WAV; each S3M also with openmpt123 --batch
# --filter 8 at 44,100 Hz, 16-bit. The two players take turns, BENCH_RUNS times each (default
# 3), and the median of each figure is shown. Per song: CPU seconds (user + system, the whole
# process), real-time factor (song seconds per CPU second), tinysong/openmpt123 CPU ratio, peak
# memory (largest resident set) of each, and tinysong's start-up (initPlayer, load and reset
# until the first block could be rendered, measured by tinysong-probe: CPU of all threads and
# wall clock). Then the targets, the packer's corpus table and loudness check (bench/pack_corpus.py,
# bench/pack_loudness.py; BENCH_PACK=0 skips them), and the live check of bench/live.sh
# (BENCH_LIVE=0 skips it). With SMALL_BUILD_DIR (a tree configured with -DTINYSONG_SMALL=ON, as
# `make bench` makes), also the small Windows program's player as a Linux build: its render
# speed of the built-in song on one core and its start-up, from that tree's tinysong-probe.
#
# The machine may be shared: CPU time is the figure to read, wall clock only for reference.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
MODULES=${TINYSONG_MODULES:-$ROOT/../shared/modules}
RUNS=${BENCH_RUNS:-3}
SONGS=(defgsus-DAS_S-OUTRO defgsus-TRASH2-OLDSCHOO defgsus-TRASH2-TECCA defgsus-FILMTHEA-MUTATION-NEUE
  defgsus-DAS_S-SALT)

TINYSONG=$BUILD/tinysong
PACK=$BUILD/tools/pack/tinysong-pack
PROBE=$BUILD/bench/tinysong-probe

die() { echo "bench: $*" >&2; exit 1; }

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "bench: installing ${missing[*]}"
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

install_missing openmpt123 time
for tool in "$TINYSONG" "$PACK" "$PROBE"; do
  [ -x "$tool" ] || die "$tool is missing: build first (make bench does)"
done
[ -d "$MODULES" ] || die "no S3M folder at $MODULES"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tinysong-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Runs a command under /usr/bin/time; prints "cpu_seconds peak_kb".
timed() {
  /usr/bin/time -f '%U %S %M' -o "$WORK/time" "$@" >"$WORK/last.log" 2>&1 || {
    cat "$WORK/last.log" >&2
    die "failed: $*"
  }
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$WORK/time"
}

# Seconds of 16-bit stereo sound in a WAV file (the data chunk's size).
wav_seconds() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 12
while at + 8 <= len(data):
    kind, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
    if kind == b'data':
        print('%.2f' % (min(size, len(data) - at - 8) / 4 / 44100))
        break
    at += 8 + size + (size & 1)
PY
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Packs the songs first, so the timed runs measure rendering only.
images=("builtin")
for song in "${SONGS[@]}"; do
  "$PACK" "$MODULES/$song.s3m" -o "$WORK/$song.tsm" --quiet 2>"$WORK/pack.log" || {
    cat "$WORK/pack.log" >&2
    die "tinysong-pack failed on $song"
  }
  images+=("$song")
done

echo "tinysong $(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo '?') vs openmpt123 $(openmpt123 --short-version 2>/dev/null | head -n 1 | cut -d" " -f1)," \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $RUNS runs each, medians"
printf '\n%-32s %7s | %8s %8s %7s %8s %8s | %8s %8s %7s | %6s\n' song seconds "ts cpu" "ts x rt" "ts MB" "start cpu" "start wl" \
  "mpt cpu" "mpt x rt" "mpt MB" ratio
printf '%s\n' "$(printf '%.0s-' {1..134})"

results=()
for image in "${images[@]}"; do
  if [ "$image" = builtin ]; then
    ts_args=(-q -o "$WORK/ts.wav")
    probe_args=()
  else
    ts_args=(-q -o "$WORK/ts.wav" "$WORK/$image.tsm")
    probe_args=("$WORK/$image.tsm")
  fi
  : >"$WORK/ts_cpu"; : >"$WORK/ts_kb"; : >"$WORK/mpt_cpu"; : >"$WORK/mpt_kb"; : >"$WORK/st_cpu"; : >"$WORK/st_wall"
  for _ in $(seq "$RUNS"); do
    read -r cpu kb < <(timed "$TINYSONG" "${ts_args[@]}")
    echo "$cpu" >>"$WORK/ts_cpu"; echo "$kb" >>"$WORK/ts_kb"
    if [ "$image" != builtin ]; then
      read -r cpu kb < <(timed openmpt123 --batch --quiet --filter 8 --samplerate 44100 --no-float --force \
        -o "$WORK/mpt.wav" "$MODULES/$image.s3m")
      echo "$cpu" >>"$WORK/mpt_cpu"; echo "$kb" >>"$WORK/mpt_kb"
    fi
    "$PROBE" startup "${probe_args[@]}" >"$WORK/probe.log"
    awk '{ print $4 }' "$WORK/probe.log" >>"$WORK/st_cpu"
    awk '{ print $2 }' "$WORK/probe.log" >>"$WORK/st_wall"
  done
  seconds=$(wav_seconds "$WORK/ts.wav")
  ts_cpu=$(median <"$WORK/ts_cpu")
  ts_mb=$(median <"$WORK/ts_kb" | awk '{ printf "%.1f", $1 / 1024 }')
  st_cpu=$(median <"$WORK/st_cpu")
  st_wall=$(median <"$WORK/st_wall")
  ts_rt=$(awk -v s="$seconds" -v c="$ts_cpu" 'BEGIN { printf "%.0f", s / c }')
  if [ "$image" = builtin ]; then
    mpt_cpu=-; mpt_rt=-; mpt_mb=-; ratio=-
    name="built-in song"
  else
    mpt_seconds=$(wav_seconds "$WORK/mpt.wav")
    mpt_cpu=$(median <"$WORK/mpt_cpu")
    mpt_mb=$(median <"$WORK/mpt_kb" | awk '{ printf "%.1f", $1 / 1024 }')
    mpt_rt=$(awk -v s="$mpt_seconds" -v c="$mpt_cpu" 'BEGIN { printf "%.0f", s / c }')
    ratio=$(awk -v a="$ts_cpu" -v b="$mpt_cpu" 'BEGIN { printf "%.2f", a / b }')
    name=$image
  fi
  printf '%-32s %7s | %8s %8s %7s %8s %8s | %8s %8s %7s | %6s\n' "$name" "$seconds" "$ts_cpu" "$ts_rt" "$ts_mb" \
    "$st_cpu" "$st_wall" "$mpt_cpu" "$mpt_rt" "$mpt_mb" "$ratio"
  results+=("$image $ts_rt $ts_mb $st_cpu $ratio")
done

echo
echo "ts = tinysong, mpt = openmpt123 --filter 8; cpu in seconds (user + system); x rt = song seconds per"
echo "CPU second; MB = peak resident memory; start = initPlayer + load + reset in ms (CPU of all threads, wall)."
echo
echo "Targets:"
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "MISSED"; fi; }
for line in "${results[@]}"; do
  read -r image rt mb start ratio <<<"$line"
  if [ "$image" = builtin ]; then
    echo "  built-in song at >= 300x real time on one core: ${rt}x, $(verdict "$(awk -v v="$rt" 'BEGIN { print (v >= 300) }')")"
    echo "  built-in song start-up <= 50 ms: ${start} ms CPU, $(verdict "$(awk -v v="$start" 'BEGIN { print (v <= 50) }')")"
    echo "  built-in song peak memory <= 64 MB: ${mb} MB, $(verdict "$(awk -v v="$mb" 'BEGIN { print (v <= 64) }')")"
  else
    echo "  $image CPU <= 2x openmpt123's: ${ratio}x, $(verdict "$(awk -v v="$ratio" 'BEGIN { print (v <= 2) }')")"
  fi
done

if [ -n "${2:-}" ]; then
  SMALL_PROBE=$(cd "$2" && pwd)/bench/tinysong-probe
  [ -x "$SMALL_PROBE" ] || die "$SMALL_PROBE is missing: build the small tree first (make bench does)"
  : >"$WORK/small_rt"; : >"$WORK/small_start"
  for _ in $(seq "$RUNS"); do
    "$SMALL_PROBE" blocks >"$WORK/probe.log"
    awk '{ for (i = 1; i < NF; ++i) { if ($i == "block_ms") b = $(i + 1); if ($i == "mean_cpu_ms") c = $(i + 1) } } END { printf "%.0f\n", b / c }' \
      "$WORK/probe.log" >>"$WORK/small_rt"
    "$SMALL_PROBE" startup | awk '{ print $4 }' >>"$WORK/small_start"
  done
  small_rt=$(median <"$WORK/small_rt")
  small_start=$(median <"$WORK/small_start")
  echo
  echo "The small program's player (Linux build with the Windows program's size options: -Os, one thread,"
  echo "SSE2 kernel only), built-in song, $RUNS runs, medians:"
  echo "  render speed on one core >= 40x real time: ${small_rt}x, $(verdict "$(awk -v v="$small_rt" 'BEGIN { print (v >= 40) }')")"
  echo "  start-up <= 150 ms CPU: ${small_start} ms, $(verdict "$(awk -v v="$small_start" 'BEGIN { print (v <= 150) }')")"
fi

if [ "${BENCH_PACK:-1}" != 0 ]; then
  # The packer's row grid: every song's length as a tracker plays it against the packed song,
  # before (--no-bake) and after; then the loudness of the songs whose commands all have a
  # counterpart, second by second against openmpt123's render (target: within 1 dB once the
  # constant gain difference is removed).
  echo
  echo "Packed songs against the S3M (tinysong-pack, with and without the row grid):"
  python3 "$ROOT/bench/pack_corpus.py" "$PACK" "$MODULES"
  echo
  echo "Loudness per second against openmpt123 (songs whose commands all have a counterpart):"
  for song in defgsus-TRASH2-OLDSCHOO defgsus-TRASH2-TECCA defgsus-DAS_S-OUTRO defgsus-FILMTHEA-MUTATION-NEUE; do
    python3 "$ROOT/bench/pack_loudness.py" "$MODULES/$song.s3m" "$BUILD"
  done
fi

if [ "${BENCH_LIVE:-1}" != 0 ]; then
  echo
  bash "$ROOT/bench/live.sh" "$BUILD"
fi

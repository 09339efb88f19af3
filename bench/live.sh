#!/usr/bin/env bash
# Live playback under load: the built-in song through SDL2 into a PulseAudio null sink while a
# busy loop keeps another core occupied, recorded from the sink's monitor.
#
#   bench/live.sh [BUILD_DIR]
#
# Passes when the recording holds exactly the offline render (`tinysong -o`), sample for
# sample from the first sound to the last: a block that came too late would have left the
# device without sound, and the gap of silence would show. A recording that differs in some
# other way (the recorder itself can drop frames on a loaded machine) is taken once more before
# the check fails. Then renders the song
# once more block by block under the same load (tinysong-probe blocks) and prints the worst
# time one block took against the 46.44 ms it lasts. Fails, loudly, when the server cannot be
# started. Every process it starts is stopped by its own pid.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
TINYSONG=$BUILD/tinysong
PROBE=$BUILD/bench/tinysong-probe

fatal() { echo "live: FAIL: $*" >&2; exit 1; }

for tool in pulseaudio pactl parec python3; do
  command -v "$tool" >/dev/null || {
    echo "live: installing pulseaudio pulseaudio-utils"
    sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq pulseaudio pulseaudio-utils >/dev/null
    break
  }
done
for tool in pulseaudio pactl parec python3; do
  command -v "$tool" >/dev/null || fatal "$tool is not installed"
done
[ -x "$TINYSONG" ] && [ -x "$PROBE" ] || fatal "build first: $TINYSONG and $PROBE are needed"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tinysong-live.XXXXXX") || fatal "cannot make a work folder"
chmod 700 "$WORK"
source "$ROOT/tests/e2e/null-sink.sh"
null_sink_world "$WORK"

recorder_pid= busy_pid=
cleanup() {
  for pid in "$busy_pid" "$recorder_pid" "$server_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

start_null_sink_server || fatal "cannot start the PulseAudio server"

"$TINYSONG" -q -o "$WORK/offline.wav" || fatal "the offline render failed"

# The other core: a plain busy loop, for the whole playback.
bash -c 'while :; do :; done' &
busy_pid=$!

# Plays once while recording; the comparison's exit status: 0 the same frames, 1 a gap of
# silence inside the song (an underrun), 2 some other difference (the recorder, not the player,
# can lose frames on a machine this busy).
play_and_compare() {
  parec -d nullsink.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=100 >"$WORK/live.raw" &
  recorder_pid=$!
  for _ in $(seq 100); do
    [ -n "$(pactl list short source-outputs 2>/dev/null)" ] && break
    sleep 0.05
  done
  [ -n "$(pactl list short source-outputs 2>/dev/null)" ] || fatal "parec did not start recording"

  echo "live: playing the built-in song through the null sink, another core kept busy"
  SDL_AUDIODRIVER=pulseaudio "$TINYSONG" -q >"$WORK/play.log" 2>&1
  local status=$?
  sleep 0.5
  kill "$recorder_pid" 2>/dev/null; wait "$recorder_pid" 2>/dev/null; recorder_pid=
  [ $status -eq 0 ] || { cat "$WORK/play.log" >&2; fatal "tinysong exited with $status"; }

  python3 - "$WORK/offline.wav" "$WORK/live.raw" <<'PY'
import struct, sys
wav = open(sys.argv[1], 'rb').read()
at = 12
while True:
    kind, size = wav[at:at + 4], struct.unpack('<I', wav[at + 4:at + 8])[0]
    if kind == b'data':
        offline = wav[at + 8:at + 8 + size]
        break
    at += 8 + size + (size & 1)
live = open(sys.argv[2], 'rb').read()
live = live[:len(live) // 4 * 4]
silent = b'\0\0\0\0'

def sounding(pcm):
    """From the first frame that is not silent to the last one."""
    frames = len(pcm) // 4
    first = next((k for k in range(frames) if pcm[4 * k:4 * k + 4] != silent), frames)
    last = next((k for k in range(frames - 1, -1, -1) if pcm[4 * k:4 * k + 4] != silent), -1)
    return pcm[4 * first:4 * (last + 1)]

a, b = sounding(offline), sounding(live)
if a == b:
    print('live: the recording is the offline render, frame for frame (%.1f s): no underrun' % (len(a) / 4 / 44100))
    sys.exit(0)
common = min(len(a), len(b))
diff = next((k for k in range(0, common, 4) if a[k:k + 4] != b[k:k + 4]), common)
gap = 0
while diff + gap + 4 <= len(b) and b[diff + gap:diff + gap + 4] == silent:
    gap += 4
where = diff / 4 / 44100
if gap >= 4 * 16 and b[diff + gap:diff + gap + 4096] == a[diff:diff + 4096]:
    print('live: UNDERRUN: %d frames of silence at %.3f s, then the song goes on' % (gap // 4, where))
    sys.exit(1)
print('live: the recording departs from the offline render at %.3f s (offline %.3f s, recorded %.3f s), '
      'not as a gap of silence' % (where, len(a) / 4 / 44100, len(b) / 4 / 44100))
sys.exit(2)
PY
}

result=2
for attempt in 1 2; do
  play_and_compare
  result=$?
  [ $result -ne 2 ] && break
  [ $attempt -eq 1 ] && echo "live: the recording is damaged (not an underrun); once more"
done
[ $result -eq 0 ] || echo "live: FAIL: the live recording is not the song without gaps" >&2

"$PROBE" blocks >"$WORK/blocks.log" || fatal "tinysong-probe blocks failed"
kill "$busy_pid" 2>/dev/null; wait "$busy_pid" 2>/dev/null; busy_pid=
awk '{ printf "live: worst block render time %.2f ms wall (%.2f ms CPU), mean %.2f ms, against %.2f ms per block\n", $6, $8, $10, $4 }' "$WORK/blocks.log"
exit $result

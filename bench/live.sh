#!/usr/bin/env bash
# Live playback under load: the built-in song through SDL2 into a PulseAudio null sink while a
# busy loop keeps another core occupied, recorded from the sink's monitor.
#
#   bench/live.sh [BUILD_DIR]
#
# Passes when the recording holds exactly the offline render (`tinysong -o`), sample for
# sample from the first sound to the last: a block that came too late would have left the
# device without sound, and the gap (or the shift after it) would show. Then renders the song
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
# A private world for the server: nothing of the caller's sessions is seen or touched.
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/runtime XDG_CONFIG_HOME=$WORK/home/.config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
unset PULSE_SERVER PULSE_SINK DISPLAY WAYLAND_DISPLAY
printf 'autospawn = no\n' >"$WORK/client.conf"
export PULSE_CLIENTCONFIG=$WORK/client.conf

server_pid= recorder_pid= busy_pid=
cleanup() {
  for pid in "$busy_pid" "$recorder_pid" "$server_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit --disallow-module-loading \
  --log-target=file:"$WORK/pulseaudio.log" \
  --load="module-null-sink sink_name=nullsink rate=44100 channels=2 format=s16le norewinds=1" \
  --load="module-native-protocol-unix" &
server_pid=$!
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  cat "$WORK/pulseaudio.log" >&2 2>/dev/null
  fatal "cannot start the PulseAudio server"
fi
pactl set-default-sink nullsink >/dev/null

"$TINYSONG" -q -o "$WORK/offline.wav" || fatal "the offline render failed"

parec -d nullsink.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=100 >"$WORK/live.raw" &
recorder_pid=$!
for _ in $(seq 100); do
  [ -n "$(pactl list short source-outputs 2>/dev/null)" ] && break
  sleep 0.05
done
[ -n "$(pactl list short source-outputs 2>/dev/null)" ] || fatal "parec did not start recording"

# The other core: a plain busy loop, for the whole playback.
bash -c 'while :; do :; done' &
busy_pid=$!

echo "live: playing the built-in song through the null sink, another core kept busy"
SDL_AUDIODRIVER=pulseaudio "$TINYSONG" -q >"$WORK/play.log" 2>&1
status=$?
sleep 0.5
kill "$recorder_pid" 2>/dev/null; wait "$recorder_pid" 2>/dev/null; recorder_pid=
[ $status -eq 0 ] || { cat "$WORK/play.log" >&2; fatal "tinysong exited with $status"; }

python3 - "$WORK/offline.wav" "$WORK/live.raw" <<'PY' || fatal "the live recording is not the song without gaps"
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

def sounding(pcm):
    """From the first frame that is not silent to the last one."""
    frames = len(pcm) // 4
    first = next((k for k in range(frames) if pcm[4 * k:4 * k + 4] != b'\0\0\0\0'), frames)
    last = next((k for k in range(frames - 1, -1, -1) if pcm[4 * k:4 * k + 4] != b'\0\0\0\0'), -1)
    return pcm[4 * first:4 * (last + 1)]

a, b = sounding(offline), sounding(live)
if a == b:
    print('live: the recording is the offline render, frame for frame (%.1f s): no underrun' % (len(a) / 4 / 44100))
    sys.exit(0)
common = min(len(a), len(b))
diff = next((k for k in range(0, common, 4) if a[k:k + 4] != b[k:k + 4]), common)
print('live: the recording departs from the offline render at %.3f s (offline %.1f s, recorded %.1f s)'
      % (diff / 4 / 44100, len(a) / 4 / 44100, len(b) / 4 / 44100))
sys.exit(1)
PY
result=$?

"$PROBE" blocks >"$WORK/blocks.log" || fatal "tinysong-probe blocks failed"
kill "$busy_pid" 2>/dev/null; wait "$busy_pid" 2>/dev/null; busy_pid=
awk '{ printf "live: worst block render time %.2f ms wall (%.2f ms CPU), mean %.2f ms, against %.2f ms per block\n", $6, $8, $10, $4 }' "$WORK/blocks.log"
exit $result

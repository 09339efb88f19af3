#!/usr/bin/env bash
# End-to-end tests of the live outputs on a real sound server.
#
#   run.sh TINYSONG COMPARE_RECORDING IMAGE_DIR WINDOWS_BUILD [WINDOWS64_BUILD]
#
# Starts a private PulseAudio server with one null sink, records the sink's monitor with parec
# (raw s16le stereo at 44,100 Hz: bit-exact, as the sink runs at that rate and format), and
#   1. plays the short test image with the Linux tinysong through SDL2: the recording must hold
#      the offline render (`tinysong -o`) bit for bit;
#   2. plays the same image compiled into the Windows test program under wine: the recording
#      must match the offline render within the tolerance below; then the example intro plays
#      it through the Windows library's output thread: the same, and the rows it heard must be
#      those of the Linux library;
#   3. renders an image that runs through the master effects device and the pad generator
#      with the Windows build under wine (to a file) and compares it with the Linux render;
#   4. does the same with the built-in song, and the example intro (examples/intro, linked with
#      the Windows library by GNU ld and by lld-link) writes it as a WAV file with the rows it
#      saw: the WAV must match, the rows must be those of the Linux library;
#   5. runs the Windows program with an image that fails to load: exit 0 at once, no output
#      opened, no sound;
#   6. stops the server and runs the Windows programs with no server: exit 0 promptly;
# and, under wine, the Windows platform layer's own checks (tests/windows).
# The Windows programs are the 32-bit ones of WINDOWS_BUILD. On a kernel that cannot execute
# 32-bit programs (wine's 32-bit loader fails with "Exec format error"; see probe-32-bit.sh)
# the x86-64 build of the same programs in WINDOWS64_BUILD stands in, run by wine's 64-bit
# loader, against the same limits; the output says so.
# Every process it starts is stopped by its own pid (wine's by its private prefix). A test that
# cannot start the server or wine fails with a message.
set -uo pipefail

if [ $# -ne 4 ] && [ $# -ne 5 ]; then
  echo "usage: $0 TINYSONG COMPARE_RECORDING IMAGE_DIR WINDOWS_BUILD [WINDOWS64_BUILD]" >&2
  exit 2
fi
TINYSONG=$1
COMPARE=$2
IMAGES=$3
WINDOWS_BUILD=$4
WINDOWS64_BUILD=${5:-}

# The Windows build computes with the same SSE2 double arithmetic, but its sin, exp and pow
# (its own, on the x87 unit) are not glibc's: where they differ in a last bit, a sample may land
# one 16-bit step away. So: at most one step, in at most 1 sample in 10,000. The Windows
# programs have the SSE2 resampling kernel only, so the Linux renders they are compared with
# use it too (TINYSONG_KERNEL=sse2; the faster kernels sum in another order, which moves 0.04 %
# of the built-in song's samples by one step). Reached on these images: no sample differs. (The
# same program compiled for x87 arithmetic instead of SSE2 differs in 0.08 % of the devices
# image's samples, by one step, and fails.)
WINE_MAX_DIFFERENCE=${WINE_MAX_DIFFERENCE:-1}
WINE_MAX_DIFFERING_PERCENT=${WINE_MAX_DIFFERING_PERCENT:-0.01}
# A program without an output device must end long before the two-minute test song would
# (start-up alone, which builds the filter bank, takes a few seconds under wine; more on a
# busy machine).
PROMPT_SECONDS=45

failures=0
fail() {
  echo "e2e: FAIL: $*" >&2
  if [ -s "${WORK:-}/last.log" ]; then
    echo "--- its output:" >&2
    tail -n 40 "$WORK/last.log" >&2
  fi
  failures=$((failures + 1))
}
fatal() {
  fail "$@"
  exit 1
}
step() { echo; echo "=== $*"; }

for tool in pulseaudio pactl parec wine wineserver; do
  command -v "$tool" >/dev/null || fatal "$tool is not installed (make deps-e2e installs it)"
done
# Beside compare_recording: dump_rows; in the build's generated folder: the built-in song's
# image, which the example intro plays.
DUMP_ROWS=$(dirname "$COMPARE")/dump_rows
INTRO_IMAGE=$IMAGES/../generated/builtin-song.bin
for file in "$TINYSONG" "$COMPARE" "$DUMP_ROWS" "$INTRO_IMAGE" "$IMAGES/e2e-short.bin" "$IMAGES/e2e-long.bin" \
  "$IMAGES/e2e-devices.bin"; do
  [ -e "$file" ] || fatal "$file is missing: build the Linux tree first"
done

# Which build of the Windows programs runs, and with which wine loader: the 32-bit programs
# with `wine` wherever the kernel executes 32-bit programs, else their x86-64 build with wine's
# 64-bit loader. Only a kernel's refusal switches over: a missing or broken 32-bit wine fails.
probe=$("$(dirname "${BASH_SOURCE[0]}")/probe-32-bit.sh")
case "$probe" in
  yes)
    WINE=wine
    PROGRAMS=$WINDOWS_BUILD
    ARCHITECTURE="32-bit"
    ;;
  no:*)
    WINE=${WINE64_LOADER:-/usr/lib/wine/wine64}
    [ -x "$WINE" ] || fatal "wine's 64-bit loader $WINE is not installed (package wine64; make deps-e2e installs it)"
    # Processes that wine starts on its own (wineboot's, a program's children) use it too.
    export WINELOADER=$WINE
    [ -n "$WINDOWS64_BUILD" ] || fatal "${probe#no: }, and no x86-64 build of the Windows programs was given"
    PROGRAMS=$WINDOWS64_BUILD
    ARCHITECTURE="x86-64"
    echo "e2e: ${probe#no: }."
    echo "e2e: the x86-64 build of the Windows programs ($PROGRAMS) stands in for the 32-bit one,"
    echo "e2e: run by wine's 64-bit loader ($WINE) through the same checks and limits."
    ;;
  *)
    fatal "wine cannot run the 32-bit Windows programs: ${probe#*: }"
    ;;
esac
for program in tinysong.exe tinysong-e2e.exe tinysong-e2e-long.exe tinysong-bad-image.exe tinysong-windows-checks.exe \
  tinysong-e2e-devices-render.exe tinysong-render.exe tinysong-intro.exe tinysong-intro-lld.exe tinysong-intro-e2e.exe; do
  [ -e "$PROGRAMS/$program" ] || fatal "$PROGRAMS/$program is missing: run 'make windows-e2e' first"
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tinysong-e2e.XXXXXX") || fatal "cannot make a work folder"
chmod 700 "$WORK"
# A private world for the server and wine: nothing of the caller's sessions is seen or touched.
# Clients never start a server of their own: test 4 needs there to be none.
source "$(dirname "${BASH_SOURCE[0]}")/null-sink.sh"
null_sink_world "$WORK"
export WINEPREFIX=$WORK/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
recorder_pid=
watcher_pid=
wine_started=

cleanup() {
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null
  if [ -n "$recorder_pid" ]; then
    kill "$recorder_pid" 2>/dev/null
    wait "$recorder_pid" 2>/dev/null
  fi
  # wineserver -k stops only the wine processes of this private prefix.
  [ -n "$wine_started" ] && wineserver -k 2>/dev/null
  stop_null_sink_server
  rm -rf "$WORK"
}
trap cleanup EXIT

start_server() {
  start_null_sink_server || fatal "cannot start the PulseAudio server"
}

start_recording() {
  parec -d nullsink.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 > "$1" &
  recorder_pid=$!
  # Recording starts once the server lists the stream.
  for _ in $(seq 100); do
    if [ -n "$(pactl list short source-outputs 2>/dev/null)" ]; then
      return 0
    fi
    kill -0 "$recorder_pid" 2>/dev/null || break
    sleep 0.05
  done
  fatal "parec did not start recording the null sink's monitor"
}

stop_recording() {
  # Let the last frames reach the file before the recorder is stopped.
  sleep 0.5
  kill "$recorder_pid" 2>/dev/null
  wait "$recorder_pid" 2>/dev/null
  recorder_pid=
}

# Notes the server's events while a program runs: a new sink-input is a program opening a
# playback stream, that is, an output device.
start_watching() {
  pactl subscribe > "$1" 2>/dev/null &
  watcher_pid=$!
  sleep 0.3
}
stop_watching() {
  sleep 0.3
  kill "$watcher_pid" 2>/dev/null
  wait "$watcher_pid" 2>/dev/null
  watcher_pid=
}
opened_output() { grep -q "'new' on sink-input" "$1"; }

# Runs a command under a time limit, its output kept in $WORK/last.log and shown only when the
# caller finds something wrong; sets status, milliseconds and seconds (for messages).
timed() {
  local limit=$1
  shift
  local begin end
  begin=$(date +%s%N)
  timeout --kill-after=5 "$limit" "$@" > "$WORK/last.log" 2>&1
  status=$?
  end=$(date +%s%N)
  milliseconds=$(((end - begin) / 1000000))
  seconds=$(printf '%d.%03d' $((milliseconds / 1000)) $((milliseconds % 1000)))
}
prompt() { [ "$milliseconds" -lt $((PROMPT_SECONDS * 1000)) ]; }

# Runs a Windows program under wine with a time limit, like timed. wine 8 has a race in its
# process teardown: when a process ends while one of its threads is still on its way out (here
# the start-up workers that build the filter bank, just joined), the wine process itself can
# die of SIGSEGV inside ntdll's signal handling (exit status 139; seen now and then on a busy
# machine, never on Windows). A program's own crash shows as an unhandled exception with its
# own code, not as 139. So 139 is retried, at most twice, and said so.
wine_crashes=0
wine_crashed() {
  [ "$status" -eq 139 ] || return 1
  wine_crashes=$((wine_crashes + 1))
  echo "e2e: wine itself died of SIGSEGV running $(basename "$1"); running it again"
}
run_windows() {
  local limit=$1
  shift
  local attempt
  for attempt in 1 2 3; do
    timed "$limit" "$WINE" "$@"
    wine_crashed "$1" || return 0
  done
}
# A path as the Windows programs see it.
windows_path() { "$WINE" winepath.exe -w "$1" 2>/dev/null; }

step "starting PulseAudio with a null sink"
start_server
pactl list short sinks

step "1. Linux tinysong through SDL2: the recording holds the offline render bit for bit"
"$TINYSONG" -o "$WORK/short.wav" "$IMAGES/e2e-short.bin" || fatal "the offline render failed"
start_recording "$WORK/linux.raw"
timed 120 env SDL_AUDIODRIVER=pulseaudio "$TINYSONG" -q "$IMAGES/e2e-short.bin"
stop_recording
echo "tinysong exited with $status after $seconds s"
[ "$status" -eq 0 ] || fail "tinysong live playback exited with $status"
"$COMPARE" "$WORK/short.wav" "$WORK/linux.raw" || fail "the SDL2 recording is not the offline render"

step "starting wine (the first start creates the prefix)"
wine_started=1
timed 600 "$WINE" wineboot --init
echo "wineboot exited with $status after $seconds s"
[ "$status" -eq 0 ] || fatal "cannot start wine (wineboot exited with $status)"

step "the Windows platform layer's own checks under wine ($ARCHITECTURE build): process heap, exhausted heap, floating-point mode"
run_windows 120 "$PROGRAMS/tinysong-windows-checks.exe"
cat "$WORK/last.log"
[ "$status" -eq 0 ] || fail "tinysong-windows-checks.exe exited with $status"

step "2. tinysong-e2e.exe ($ARCHITECTURE build) under wine: the recording matches the offline render"
for attempt in 1 2 3; do
  start_recording "$WORK/wine.raw"
  start_watching "$WORK/wine.events"
  timed 120 "$WINE" "$PROGRAMS/tinysong-e2e.exe"
  stop_watching
  stop_recording
  wine_crashed "$PROGRAMS/tinysong-e2e.exe" || break
done
opened_output "$WORK/wine.events" || fail "the server saw no playback stream from tinysong-e2e.exe"
echo "tinysong-e2e.exe exited with $status after $seconds s"
[ "$status" -eq 0 ] || fail "tinysong-e2e.exe exited with $status"
TINYSONG_KERNEL=sse2 "$TINYSONG" -o "$WORK/short-sse2.wav" "$IMAGES/e2e-short.bin" || fatal "the offline render failed"
"$COMPARE" "$WORK/short-sse2.wav" "$WORK/wine.raw" "$WINE_MAX_DIFFERENCE" "$WINE_MAX_DIFFERING_PERCENT" ||
  fail "the wine recording does not match the offline render"

step "2b. the example intro with the same image ($ARCHITECTURE build) plays it through the Windows library's output thread: the recording matches, the rows it heard are the Linux library's"
"$DUMP_ROWS" "$IMAGES/e2e-short.bin" "$WORK/rows-short-linux.txt" || fatal "dump_rows failed"
live_rows=$(windows_path "$WORK/rows-live.txt")
for attempt in 1 2 3; do
  start_recording "$WORK/intro-live.raw"
  start_watching "$WORK/intro-live.events"
  timed 120 "$WINE" "$PROGRAMS/tinysong-intro-e2e.exe" /play /rows "$live_rows"
  stop_watching
  stop_recording
  wine_crashed "$PROGRAMS/tinysong-intro-e2e.exe" || break
done
opened_output "$WORK/intro-live.events" || fail "the server saw no playback stream from tinysong-intro-e2e.exe"
echo "tinysong-intro-e2e.exe exited with $status after $seconds s"
[ "$status" -eq 0 ] || fail "tinysong-intro-e2e.exe /play exited with $status"
cmp "$WORK/rows-short-linux.txt" "$WORK/rows-live.txt" || fail "the rows tinysong-intro-e2e.exe heard are not the Linux library's"
"$COMPARE" "$WORK/short-sse2.wav" "$WORK/intro-live.raw" "$WINE_MAX_DIFFERENCE" "$WINE_MAX_DIFFERING_PERCENT" ||
  fail "the recording of the library's output does not match the offline render"

step "3. the devices image rendered by the Windows build ($ARCHITECTURE) matches the Linux render"
TINYSONG_KERNEL=sse2 "$TINYSONG" -o "$WORK/devices.wav" "$IMAGES/e2e-devices.bin" || fatal "the offline render of the devices image failed"
run_windows 300 "$PROGRAMS/tinysong-e2e-devices-render.exe" "$(windows_path "$WORK/devices.raw")"
echo "tinysong-e2e-devices-render.exe exited with $status after $seconds s"
[ "$status" -eq 0 ] || fail "tinysong-e2e-devices-render.exe exited with $status"
"$COMPARE" --offline "$WORK/devices.wav" "$WORK/devices.raw" "$WINE_MAX_DIFFERENCE" "$WINE_MAX_DIFFERING_PERCENT" ||
  fail "the Windows build's render of the devices image does not match the Linux render"

step "4. the built-in song rendered by the Windows build ($ARCHITECTURE) matches the Linux render"
TINYSONG_KERNEL=sse2 "$TINYSONG" -q -o "$WORK/builtin.wav" || fatal "the offline render of the built-in song failed"
run_windows 600 "$PROGRAMS/tinysong-render.exe" "$(windows_path "$WORK/builtin.raw")"
echo "tinysong-render.exe exited with $status after $seconds s"
[ "$status" -eq 0 ] || fail "tinysong-render.exe exited with $status"
"$COMPARE" --offline "$WORK/builtin.wav" "$WORK/builtin.raw" "$WINE_MAX_DIFFERENCE" "$WINE_MAX_DIFFERING_PERCENT" ||
  fail "the Windows build's render of the built-in song does not match the Linux render"

step "4b. the example intro ($ARCHITECTURE build, linked by GNU ld and by lld-link): its WAV and its rows are the Linux library's"
# The intro renders the built-in song ahead through the library's C interface and writes it as
# a WAV file, with every row it was handed (frame, order, pattern, row, cells); dump_rows does
# the same through the Linux library. Rows and the frames they fall on must be identical; the
# WAV must match the Linux render within the limits above.
"$DUMP_ROWS" "$INTRO_IMAGE" "$WORK/rows-linux.txt" || fatal "dump_rows failed"
echo "the Linux library handed out $(wc -l < "$WORK/rows-linux.txt") rows"
for intro in tinysong-intro.exe tinysong-intro-lld.exe; do
  rm -f "$WORK/intro.wav" "$WORK/rows-intro.txt"
  run_windows 600 "$PROGRAMS/$intro" /wav "$(windows_path "$WORK/intro.wav")" /rows "$(windows_path "$WORK/rows-intro.txt")"
  echo "$intro exited with $status after $seconds s"
  [ "$status" -eq 0 ] || { fail "$intro /wav exited with $status"; continue; }
  cmp "$WORK/rows-linux.txt" "$WORK/rows-intro.txt" || fail "the rows $intro saw are not the Linux library's"
  tail -c +45 "$WORK/intro.wav" > "$WORK/intro.raw"
  "$COMPARE" --offline "$WORK/builtin.wav" "$WORK/intro.raw" "$WINE_MAX_DIFFERENCE" "$WINE_MAX_DIFFERING_PERCENT" ||
    fail "the WAV that $intro wrote does not match the Linux render"
done

step "5. an image that fails to load ($ARCHITECTURE build): exit code 0 at once, no output opened, no sound"
start_recording "$WORK/bad.raw"
start_watching "$WORK/bad.events"
run_windows 60 "$PROGRAMS/tinysong-bad-image.exe"
stop_watching
stop_recording
opened_output "$WORK/bad.events" && fail "tinysong-bad-image.exe opened an output"
echo "tinysong-bad-image.exe exited with $status after $seconds s"
[ "$status" -eq 0 ] || fail "tinysong-bad-image.exe exited with $status"
prompt || fail "tinysong-bad-image.exe took $seconds s"
cmp -s -n "$(stat -c %s "$WORK/bad.raw")" "$WORK/bad.raw" /dev/zero || fail "tinysong-bad-image.exe made a sound"

step "6. no sound server: the Windows programs ($ARCHITECTURE build) exit with code 0 promptly"
stop_null_sink_server
pactl info >/dev/null 2>&1 && fatal "a sound server still answers"
for program in tinysong-e2e-long.exe tinysong-bad-image.exe tinysong.exe; do
  run_windows 180 "$PROGRAMS/$program"
  echo "$program exited with $status after $seconds s"
  [ "$status" -eq 0 ] || fail "$program without a server exited with $status"
  prompt || fail "$program without a server took $seconds s"
done

echo
[ "$wine_crashes" -eq 0 ] || echo "e2e: wine's own teardown crash was retried $wine_crashes time(s)"
[ "$ARCHITECTURE" = "32-bit" ] || echo "e2e: the Windows programs ran as their $ARCHITECTURE build: ${probe#no: }"
if [ "$failures" -ne 0 ]; then
  echo "e2e: $failures check(s) failed"
  exit 1
fi
echo "e2e: every check passed"

#!/usr/bin/env python3
"""Checks a rendering of the song: length, loudness, levels, how often the output sits at
full scale (where the player's limiter and clip act), and clicks.

    python3 song/analyse_wav.py song.wav [--windows]

Integrated loudness, loudness range and true peak (ITU-R BS.1770, EBU R 128) come from
ffmpeg's ebur128 filter, when ffmpeg is installed.

A click is a jump that the neighbourhood does not explain: the second difference of
the signal at a frame, compared with the typical second difference of the 20 ms
around it.  Noisy drums have large second differences everywhere and so do not
count; a step in an otherwise smooth waveform does.  Standard library only.
"""

import argparse
import array
import math
import os
import re
import shutil
import subprocess
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


def read_wav(path):
    with wave.open(path, "rb") as w:
        channels, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        raw = w.readframes(frames)
    if width != 2:
        sys.exit(f"{path}: 16-bit PCM expected (got {8 * width}-bit)")
    data = array.array("h")
    data.frombytes(raw)
    if sys.byteorder == "big":
        data.byteswap()
    scale = 1.0 / 32768.0
    left = [v * scale for v in data[0::channels]]
    right = [v * scale for v in data[1::channels]] if channels > 1 else left
    return rate, left, right


def clicks(signal, rate, ratio, floor):
    """Frames whose second difference exceeds `ratio` times the local mean of its
    magnitude (over 20 ms) and an absolute floor."""
    n = len(signal)
    d2 = [0.0] * n
    for i in range(1, n - 1):
        d2[i] = abs(signal[i + 1] - 2.0 * signal[i] + signal[i - 1])
    half = int(0.01 * rate)
    found = []
    # running sum of d2 for the local mean
    prefix = [0.0] * (n + 1)
    for i in range(n):
        prefix[i + 1] = prefix[i] + d2[i]
    i = 1
    while i < n - 1:
        lo, hi = max(0, i - half), min(n, i + half)
        local = (prefix[hi] - prefix[lo] - d2[i]) / max(1, hi - lo - 1)
        if d2[i] > floor and d2[i] > ratio * local:
            found.append((i, d2[i], local))
            i += half  # one report per event
        else:
            i += 1
    return found


def loudness(path):
    """Integrated loudness (LUFS), loudness range (LU) and true peak (dBTP) by ffmpeg's
    ebur128 filter, or None without ffmpeg."""
    if shutil.which("ffmpeg") is None:
        return None
    result = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true",
                             "-f", "null", "-"], capture_output=True, text=True)
    summary = result.stderr[result.stderr.rfind("Summary:"):]
    figures = [re.search(pattern, summary, re.S) for pattern in
               (r"Integrated loudness:.*?I:\s*(-?[\d.]+|-inf)", r"LRA:\s*(-?[\d.]+)", r"True peak:.*?Peak:\s*(-?[\d.]+|-inf)")]
    if result.returncode != 0 or not all(figures):
        sys.exit(f"{path}: ffmpeg's ebur128 filter failed:\n{result.stderr[-2000:]}")
    return [float(m.group(1)) for m in figures]


def song_scale():
    """The factor from the built-in song's output back to the level at the limiter: the
    master gain that follows the limiter, from the song's global and master volume."""
    with open(os.path.join(HERE, "tinysong.s3m"), "rb") as f:
        header = f.read(52)
    return 128.0 / header[48] * 127.0 / (header[51] & 0x7F)


def main():
    try:
        report()
    except BrokenPipeError:
        pass


def report():
    parser = argparse.ArgumentParser(description="level, limiter and click check of a song rendering")
    parser.add_argument("wav")
    parser.add_argument("--windows", action="store_true", help="print peak and RMS per 5 s")
    parser.add_argument("--scale", type=float, default=None,
                        help="multiply the samples first to see the levels at the limiter: 128 over the global "
                             "volume (default: the built-in song's, from song/tinysong.s3m; 1 for other songs)")
    parser.add_argument("--ratio", type=float, default=12.0)
    parser.add_argument("--floor", type=float, default=0.02)
    args = parser.parse_args()
    figures = loudness(args.wav)
    if args.scale is None:
        args.scale = song_scale()
    rate, left, right = read_wav(args.wav)
    if args.scale != 1.0:
        left = [v * args.scale for v in left]
        right = [v * args.scale for v in right]
    n = len(left)
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    rms = math.sqrt(sum(v * v for v in left + right) / (2 * n)) if n else 0.0
    near_full = sum(1 for v in left if abs(v) >= 0.98) + sum(1 for v in right if abs(v) >= 0.98)
    over_09 = sum(1 for v in left if abs(v) >= 0.9) + sum(1 for v in right if abs(v) >= 0.9)
    # The player's limiter: an envelope that follows the louder side's magnitude with a
    # 10 ms attack and a 1 s release, and pulls the gain back while it is at 1.0 or above.
    # Run on the rendering it tells whether (and for how long) the limiter acted.
    attack = 1.0 - math.exp(-1.0 / (rate * 0.01))
    release = 1.0 - math.exp(-1.0 / rate)
    envelope = 1.0
    limited = 0
    for a, b in zip(left, right):
        peak_now = max(abs(a), abs(b))
        k = release if envelope > peak_now else attack
        envelope = peak_now * k + (1.0 - k) * envelope
        if envelope >= 1.0:
            limited += 1
    # where the music ends: the last frame above -60 dB
    last = n
    while last > 0 and abs(left[last - 1]) < 0.001 and abs(right[last - 1]) < 0.001:
        last -= 1
    print(f"length      {n / rate:8.2f} s  (audible until {last / rate:.2f} s)")
    if figures:
        print(f"loudness    {figures[0]:8.1f} LUFS integrated, range {figures[1]:.1f} LU, true peak {figures[2]:.1f} dBTP")
    else:
        print("loudness    (ffmpeg not found: no integrated loudness, range or true peak)")
    print(f"levels at the limiter (the samples times {args.scale:g}):")
    print(f"peak        {peak:8.4f}  ({20 * math.log10(max(peak, 1e-9)):.2f} dBFS)")
    print(f"rms         {rms:8.4f}  ({20 * math.log10(max(rms, 1e-9)):.2f} dBFS)")
    print(f"|x| >= 0.98 {near_full:8d} samples ({100.0 * near_full / (2 * n):.4f} %)")
    print(f"|x| >= 0.90 {over_09:8d} samples ({100.0 * over_09 / (2 * n):.4f} %)")
    print(f"limiting    {limited:8d} frames ({limited / rate:.3f} s with the limiter envelope at 1.0 or above)")
    if args.windows:
        step = 5 * rate
        for start in range(0, n, step):
            seg = left[start:start + step] + right[start:start + step]
            p = max(abs(v) for v in seg)
            r = math.sqrt(sum(v * v for v in seg) / len(seg))
            print(f"  {start / rate:6.1f} s  peak {p:6.3f}  rms {r:6.3f}")
    for name, signal in (("left", left), ("right", right)):
        found = clicks(signal, rate, args.ratio, args.floor)
        print(f"clicks ({name}) {len(found)}")
        for i, d, local in found[:20]:
            print(f"  at {i / rate:8.3f} s: jump {d:.4f}, local {local:.4f}")


if __name__ == "__main__":
    main()

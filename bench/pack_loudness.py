#!/usr/bin/env python3
"""Compares the per-second loudness of a packed song (rendered by tinysong) with the S3M as
openmpt123 renders it: RMS per second in dB, the constant difference (median) removed, and the
largest deviation over the seconds louder than -50 dB in the reference. Also the two lengths.

    python3 bench/pack_loudness.py SONG.s3m [--no-bake] [build]
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import wave
import math


def per_second_db(path):
    with wave.open(path) as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        data = w.readframes(w.getnframes())
    assert width == 2 and rate == 44100
    values = struct.unpack("<%dh" % (len(data) // 2), data)
    frames = len(values) // channels
    seconds = []
    for start in range(0, frames - rate + 1, rate):
        chunk = values[start * channels:(start + rate) * channels]
        energy = sum(v * v for v in chunk) / len(chunk)
        seconds.append(10 * math.log10(energy / (32768.0 ** 2)) if energy > 0 else -200.0)
    return seconds, frames / rate


def main():
    song = sys.argv[1]
    no_bake = "--no-bake" in sys.argv
    rest = [a for a in sys.argv[2:] if a != "--no-bake"]
    build = rest[0] if rest else "build"
    with tempfile.TemporaryDirectory() as scratch:
        image = os.path.join(scratch, "song.bin")
        subprocess.run([os.path.join(build, "tools/pack/tinysong-pack"), song, "-o", image, "-q"] +
                       (["--no-bake"] if no_bake else []), check=True, stderr=subprocess.DEVNULL)
        packed_wav = os.path.join(scratch, "packed.wav")
        subprocess.run([os.path.join(build, "tinysong"), image, "-q", "-o", packed_wav], check=True)
        copy = os.path.join(scratch, "song.s3m")
        with open(song, "rb") as source, open(copy, "wb") as target:
            target.write(source.read())
        subprocess.run(["openmpt123", "--render", "--force", "--samplerate", "44100", "--no-float", "-q", copy],
                       check=True, capture_output=True)
        reference, reference_seconds = per_second_db(copy + ".wav")
        packed, packed_seconds = per_second_db(packed_wav)
    pairs = [(r, p) for r, p in zip(reference, packed) if r > -50.0]
    if not pairs:
        print(f"{os.path.basename(song)}: silent reference")
        return
    offset = statistics.median(p - r for r, p in pairs)
    deviations = [abs(p - r - offset) for r, p in pairs]
    within = sum(1 for d in deviations if d <= 1.0)
    print(f"{os.path.basename(song)}: reference {reference_seconds:.2f} s, packed {packed_seconds:.2f} s; "
          f"gain difference {offset:+.2f} dB; per-second deviation median {statistics.median(deviations):.2f} dB, "
          f"max {max(deviations):.2f} dB; {within}/{len(deviations)} seconds within 1 dB")


if __name__ == "__main__":
    main()

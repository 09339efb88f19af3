#!/usr/bin/env python3
"""Packs every S3M of a folder with and without the row grid and prints a Markdown table:
the song's length as openmpt123 plays it (when installed) and as tinysong-pack's tracker walk
times it, the packed length, pattern slots and image bytes before (--no-bake) and after.

    python3 bench/pack_corpus.py [build/tools/pack/tinysong-pack] [../shared/modules]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def seconds(text):
    minutes, rest = text.split(":")
    return int(minutes) * 60 + float(rest)


def pack(tool, song, out, extra):
    run = subprocess.run([tool, song, "-o", out] + extra, capture_output=True, text=True)
    if run.returncode != 0:
        return None
    slots = int(re.search(r": (\d+) patterns in play order, (\d+) bytes", run.stdout).group(1))
    size = int(re.search(r": (\d+) patterns in play order, (\d+) bytes", run.stdout).group(2))
    length = re.search(r"^length\s+(\S+)\s+(\S+).*?\((\d+) ticks\).*?\((\d+) ticks\)", run.stdout, re.M)
    grid = re.search(r"grid of (\d+) ticks? per row", run.stdout)
    return {"slots": slots, "bytes": size, "tracker": seconds(length.group(1)), "packed": seconds(length.group(2)),
            "trackerTicks": int(length.group(3)), "packedTicks": int(length.group(4)),
            "grid": int(grid.group(1)) if grid else 0}


def openmpt_seconds(song):
    if not shutil.which("openmpt123"):
        return None
    run = subprocess.run(["openmpt123", "--info", song], capture_output=True, text=True)
    found = re.search(r"Duration\.*:\s*(\d+):(\d+(?:\.\d+)?)", run.stdout + run.stderr)
    return int(found.group(1)) * 60 + float(found.group(2)) if found else None


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "build/tools/pack/tinysong-pack"
    folder = sys.argv[2] if len(sys.argv) > 2 else "../shared/modules"
    print("Lengths in seconds; ticks: the packed song's ticks against the tracker's (0: the same ticks).")
    print("| song | openmpt123 | tracker walk | packed before | packed after | ticks before | ticks after | grid | slots before → after | image bytes before → after |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(os.listdir(folder)):
            if not name.lower().endswith(".s3m"):
                continue
            song = os.path.join(folder, name)
            before = pack(tool, song, os.path.join(scratch, "before.bin"), ["--no-bake"])
            after = pack(tool, song, os.path.join(scratch, "after.bin"), [])
            reference = openmpt_seconds(song)
            ref = f"{reference:.3f}" if reference is not None else "-"
            if before is None or after is None:
                print(f"| {name} | {ref} | not packed | | | | | | | |")
                continue
            ticks_before = before['packedTicks'] - before['trackerTicks']
            ticks_after = after['packedTicks'] - after['trackerTicks']
            print(f"| {name} | {ref} | {after['tracker']:.3f} | {before['packed']:.3f} | {after['packed']:.3f} | "
                  f"{ticks_before:+d} | {ticks_after:+d} | "
                  f"{after['grid'] or '-'} | {before['slots']} → {after['slots']} | {before['bytes']} → {after['bytes']} |")


if __name__ == "__main__":
    main()

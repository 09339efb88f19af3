#!/usr/bin/env bash
# A player built for the parts of a plain packed S3M (delta PCM samples, no devices) against the
# player with every part:
#   - a song that needs only those parts renders to the same bits in both;
#   - a song that needs a part it was built without is refused with a message that says so,
#     never played without it.
#
#   run.sh ALL_PLAYER DELTA_PCM_PLAYER E2E_IMAGE_FOLDER PACKER SHARED_MODULES
set -euo pipefail
all=$1 subset=$2 images=$3 packer=$4 modules=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

same_bits() { # IMAGE: both players render it, to the same bytes
  local image=$1
  "$all" "$image" >"$work/all.raw" || { fail "$image: the full player could not render it"; return; }
  "$subset" "$image" >"$work/subset.raw" || { fail "$image: the delta-PCM player refused it"; return; }
  [ -s "$work/all.raw" ] || { fail "$image: rendered nothing"; return; }
  if cmp -s "$work/all.raw" "$work/subset.raw"; then
    echo "ok: $(basename "$image"): $(($(stat -c %s "$work/all.raw") / 4)) frames, the same bits in both players"
  else
    fail "$image: the delta-PCM player renders other bits than the full one"
  fi
}

refused() { # IMAGE: the full player renders it, the subset refuses it, saying why
  local image=$1 status=0
  "$all" "$image" >/dev/null || { fail "$image: the full player could not render it"; return; }
  "$subset" "$image" >"$work/out.raw" 2>"$work/err.txt" || status=$?
  if [ "$status" -ne 3 ] || [ -s "$work/out.raw" ] || ! grep -q "needs a part of the player" "$work/err.txt"; then
    fail "$image: the delta-PCM player did not refuse it (status $status: $(cat "$work/err.txt"))"
  else
    echo "ok: $(basename "$image"): refused ($(cat "$work/err.txt"))"
  fi
}

same_bits "$images/e2e-short.bin"
refused "$images/e2e-devices.bin" # the pad and the master effects

# Real songs, packed as tinysong-pack packs them by default (delta PCM, no devices): the four
# smallest (whole songs render twice here), and one with an instrument in another encoding.
if [ -d "$modules" ]; then
  for song in $(ls -Sr "$modules"/*.s3m | head -4); do
    [ -f "$song" ] || continue
    name=$(basename "$song" .s3m)
    if "$packer" -q "$song" -o "$work/$name.bin" 2>/dev/null; then
      same_bits "$work/$name.bin"
    fi
  done
  first=$(ls "$modules"/*.s3m | head -1)
  if "$packer" -q "$first" -o "$work/ima.bin" -e 1=ima 2>"$work/pack.txt"; then
    refused "$work/ima.bin"
  else
    fail "could not pack $first with an IMA ADPCM instrument: $(cat "$work/pack.txt")"
  fi
else
  echo "skipped: the real songs ($modules is absent)"
fi
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }

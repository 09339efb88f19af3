#!/usr/bin/env bash
# The player's own bytes in a Windows program (`make size`): the program, its song's image, and
# the program with the image's bytes zeroed in place (what the player alone costs once packed),
# raw and after `xz -9e`.
#
#   windows/player-size-report.sh LABEL PROGRAM.exe IMAGE
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 LABEL PROGRAM.exe IMAGE" >&2
  exit 2
fi
label=$1 exe=$2 image=$3
[ -f "$exe" ] && [ -f "$image" ] || { echo "player-size-report: $exe or $image is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The image lies in the program's data as one run of bytes; zeroing it leaves the player.
if ! perl -e '
  local $/;
  open my $in, "<:raw", $ARGV[0] or die; my $program = <$in>;
  open $in, "<:raw", $ARGV[1] or die; my $image = <$in>;
  my $at = index($program, $image);
  exit 1 if $at < 0 || index($program, $image, $at + 1) >= 0;
  substr($program, $at, length $image) = "\0" x length $image;
  open my $out, ">:raw", $ARGV[2] or die; print $out $program;
' "$exe" "$image" "$work/player.exe"; then
  echo "player-size-report: the bytes of $image are not in $exe once" >&2
  exit 1
fi
xz_size() { xz -9e -c "$1" | wc -c; }
echo "== $label"
printf '  %-40s %9s bytes %9s after xz -9e\n' "the program" "$(stat -c %s "$exe")" "$(xz_size "$exe")" \
  "its song's image" "$(stat -c %s "$image")" "$(xz_size "$image")" \
  "the player (the image's bytes zeroed)" "$(stat -c %s "$work/player.exe")" "$(xz_size "$work/player.exe")"

#!/usr/bin/env bash
# What the Windows library weighs (`make size`), for one build folder of the Windows project:
#
#   windows/library-size-report.sh BUILD_FOLDER
#
# 1. the library alone: its one object, raw and after `xz -9e`, and its code and data;
# 2. what the interface costs: tinysong-minimal.exe (load, play, wait, stop through the library)
#    beside tinysong-same-song.exe (the standalone program with the same song), raw and xz;
# 3. the example intro, as GNU ld and as lld-link linked it;
# 4. bytes per function: the library object keeps one section per function after link-time
#    optimisation, so the map of tinysong-minimal.exe lists every function that program kept,
#    with its size (the largest first).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_FOLDER" >&2
  exit 2
fi
BUILD=$1
LIBRARY=$BUILD/library/tinysong.o
for file in "$LIBRARY" "$BUILD/tinysong-minimal.exe" "$BUILD/tinysong-minimal.map" "$BUILD/tinysong-same-song.exe" \
  "$BUILD/tinysong-intro.exe"; do
  [ -f "$file" ] || { echo "library-size-report: $file is missing (build the folder's library and intro first)" >&2; exit 1; }
done

case "$(i686-w64-mingw32-objdump -f "$LIBRARY" 2>/dev/null | sed -n 's/.*file format //p')" in
  pe-i386) tools=i686-w64-mingw32 architecture=i686 ;;
  *) tools=x86_64-w64-mingw32 architecture=x86-64 ;;
esac
xz_size() { xz -9e -c "$1" | wc -c; }
# Hexadecimal sizes and addresses (objdump's, the map's) as numbers, in any awk.
AWK_HEX='
  function hex(text,    value, k) {
    value = 0
    text = tolower(text)
    sub(/^0x/, "", text)
    for (k = 1; k <= length(text); ++k)
      value = value * 16 + index("0123456789abcdef", substr(text, k, 1)) - 1
    return value
  }'

line() { printf '  %-44s %9s bytes %9s after xz -9e\n' "$1" "$(stat -c %s "$2")" "$(xz_size "$2")"; }

echo "== The Windows library, $architecture ($BUILD)"
line "library object (library/tinysong.o)" "$LIBRARY"
"$tools-objdump" -h "$LIBRARY" | awk "$AWK_HEX"'
  /^ *[0-9]+ / { size = hex($3)
    if ($2 ~ /^\.text/) code += size; else if ($2 ~ /^\.bss/) bss += size; else data += size }
  END { printf "  in it: code %d bytes, constant and initialised data %d, zeroed data %d (no file space)\n", code, data, bss }'

echo
echo "== What the interface adds over the bare player (same song, both playing it through wave-out)"
line "tinysong-same-song.exe (the standalone program)" "$BUILD/tinysong-same-song.exe"
line "tinysong-minimal.exe (through the library)" "$BUILD/tinysong-minimal.exe"
raw=$(($(stat -c %s "$BUILD/tinysong-minimal.exe") - $(stat -c %s "$BUILD/tinysong-same-song.exe")))
packed=$(($(xz_size "$BUILD/tinysong-minimal.exe") - $(xz_size "$BUILD/tinysong-same-song.exe")))
echo "  the interface adds $raw bytes, $packed after xz -9e (goal: at most 1536 after xz)"

echo
echo "== The example intro (examples/intro/intro.c)"
line "tinysong-intro.exe (GNU ld)" "$BUILD/tinysong-intro.exe"
[ -f "$BUILD/tinysong-intro-lld.exe" ] && line "tinysong-intro-lld.exe (lld-link)" "$BUILD/tinysong-intro-lld.exe"

echo
echo "== Bytes per function in tinysong-minimal.exe (from its map; the library's sections survive LTO)"
functions=$(awk "$AWK_HEX"'
  # Kept input sections only (the map lists the discarded ones first): the name, then address,
  # size and file, on one line or the name on a line of its own.
  /^Linker script and memory map/ { kept = 1 }
  !kept { next }
  /^ \.text\$/ { name = $1; if (NF >= 4) { print hex($3), name; name = "" }; next }
  name != "" && /^ +0x/ { print hex($2), name; name = "" }
' "$BUILD/tinysong-minimal.map" | sort -rn)
echo "  $(echo "$functions" | awk '{ total += $1 } END { print NR " functions, " total " bytes of code; the 40 largest:" }')"
echo "$functions" | awk 'NR <= 40' | while read -r size name; do
  printf '  %7d  %s\n' "$size" "$("$tools-c++filt" -n "${name#.text\$}")"
done

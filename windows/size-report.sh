#!/usr/bin/env bash
# Where the bytes of a Windows program go (`make size`):
#
#   windows/size-report.sh PROGRAM.exe PROGRAM.map
#
# From the linker's map: the bytes each object file brings into each output section, grouped as
# code (.text), data (.rdata, .data, .bss: the last takes no file space), imports (.idata) and
# the rest; then the file's own figures, raw and after `xz -9e` (an LZMA stand-in for an
# executable packer), with each section's contents compressed on its own for scale.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PROGRAM.exe PROGRAM.map" >&2
  exit 2
fi
EXE=$1
MAP=$2
[ -f "$EXE" ] && [ -f "$MAP" ] || { echo "size-report: $EXE or $MAP is missing (make windows)" >&2; exit 1; }

objdump=objdump
for candidate in i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
  command -v "$candidate" >/dev/null && { objdump=$candidate; break; }
done
objcopy=${objdump%objdump}objcopy

# Input sections of the map: "<name> <address> <size> <file>", the name on a line of its own
# when it is long. Archive members are shown as archive(member), other files by their name.
awk '
  function hex(text,    value, k, digit) {
    value = 0
    text = tolower(text)
    sub(/^0x/, "", text)
    for (k = 1; k <= length(text); ++k) {
      digit = index("0123456789abcdef", substr(text, k, 1)) - 1
      value = value * 16 + digit
    }
    return value
  }
  function short(file,    archive) {
    if (match(file, /\([^)]*\)$/)) {
      archive = substr(file, 1, RSTART - 1)
      sub(/.*\//, "", archive)
      # An import library brings one small member per imported function: one line per DLL.
      if (archive ~ /^lib(kernel32|winmm|user32|msvcrt)[.]a$/) return "imports from " archive
      return substr(file, RSTART + 1, RLENGTH - 2) " (" archive ")"
    }
    sub(/.*\//, "", file)
    return file
  }
  function add(size, file) {
    if (output == "" || size == 0) return
    key = short(file) SUBSEP output
    bytes[key] += size; files[short(file)] = 1; sections[output] = 1
  }
  /^[.][a-z_]+[ \t]+0x/ { output = $1; next }
  /^[.][a-z_]+$/ { output = $1; next }
  /^ [.*][^ ]*$/ && pending == "" && $1 !~ /^\*/ { pending = $1; next }
  pending != "" && $1 ~ /^0x/ && NF >= 3 { add(hex($2), $3); pending = ""; next }
  { pending = "" }
  /^ [.][^ ]+[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+[ \t]+[^ ]/ { add(hex($3), $4) }
  END {
    order = ".text .rdata .data .bss .idata"
    n = split(order, names, " ")
    printf "%-48s %8s %8s %8s %8s %8s\n", "object file (archive)", "code", "rodata", "data", "bss", "imports"
    for (f in files) {
      line = sprintf("%-48s", f); total = 0
      for (i = 1; i <= n; ++i) {
        v = bytes[f SUBSEP names[i]] + 0
        line = line sprintf(" %8d", v); sum[i] += v
        if (names[i] != ".bss") total += v
      }
      print total "\t" line
    }
    line = sprintf("%-48s", "total")
    for (i = 1; i <= n; ++i) line = line sprintf(" %8d", sum[i])
    print "-1\t" line
  }
' "$MAP" | sort -t$'\t' -k1,1 -rn | awk -F'\t' '$1 == -1 { last = $2; next } { print $2 } END { print last }'

echo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-10s %10s %10s\n' section raw xz
"$objdump" -h "$EXE" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' | while read -r name hexsize; do
  size=$((16#$hexsize))
  if "$objcopy" -O binary -j "$name" "$EXE" "$work/section" 2>/dev/null && [ -s "$work/section" ]; then
    printf '%-10s %10d %10d\n' "$name" "$size" "$(xz -9e -c "$work/section" | wc -c)"
  else
    printf '%-10s %10d %10s\n' "$name" "$size" "(no file bytes)"
  fi
done
printf '%-10s %10d %10d\n' "file" "$(stat -c %s "$EXE")" "$(xz -9e -c "$EXE" | wc -c)"

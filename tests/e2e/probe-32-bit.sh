#!/usr/bin/env bash
# Can wine run 32-bit Windows programs on this machine? Runs wine's 32-bit loader (itself a
# 32-bit Linux program) and prints one line:
#   yes
#   no: WHY        the kernel cannot execute 32-bit programs (built without IA-32 emulation, or
#                  booted with it disabled: ia32_emulation=off); wine's 64-bit loader still works
#   missing: WHY   wine's 32-bit loader is not installed (package wine32:i386)
#   broken: WHY    it is installed and the kernel took it, but it does not run
# and exits with 0 in every case. WINE32_LOADER names the loader where it is not Debian's.
# Used by the Makefile (which architectures to build for the end-to-end tests) and by
# tests/e2e/run.sh (which ones to run).
loader=${WINE32_LOADER:-/usr/lib/wine/wine}
if [ ! -x "$loader" ]; then
  echo "missing: wine's 32-bit loader $loader is not installed (package wine32:i386)"
  exit 0
fi
if output=$("$loader" --version 2>&1); then
  echo yes
elif [[ $output == *"Exec format error"* ]]; then
  echo "no: this kernel cannot execute 32-bit programs ($loader: Exec format error)"
else
  echo "broken: $loader --version failed: $(echo "$output" | head -n 3 | tr '\n' ' ')"
fi
exit 0

#!/bin/sh
# Every C and C++ file of the tree in the layout of .clang-format, checked without changing a
# byte (clang-format -i on a file mends it). The placeholder song is generated data, laid out
# by the packer's emitter.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^src/data/BuiltinSong\.cpp$')
# shellcheck disable=SC2086 # one word per file; the tree's names hold no spaces
clang-format --dry-run --Werror $files
echo "format-check: $(echo "$files" | wc -l) files in the layout of .clang-format"

#!/bin/sh
# The installed package, seen from outside the tree (the CTest test install_package):
#   1. cmake --install into a temporary prefix: headers, libraries, CMake package, pkg-config
#      files; nothing from src/ is installed or named by them;
#   2. examples/render_second.c built outside the tree with find_package(tinysong) and with
#      pkg-config; both print what the build in the tree prints (the same samples), and the
#      samples are not silence;
#   3. the core alone (TINYSONG_PROGRAMS=OFF) configures with SDL2, libsndfile, CLI11 and
#      pkg-config out of reach, and builds.
# Usage: run.sh CMAKE BUILD_DIR SOURCE_DIR IN_TREE_EXAMPLE C_COMPILER
set -eu
cmake=$1 build=$2 source=$3 inTree=$4 cc=$5

# A fixed folder in the build tree: the core's objects keep the same paths from run to run, so
# a compiler cache serves them again.
work=$build/install-test
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM
fail() { echo "install_package: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
[ -f "$work/prefix/include/tinysong/tinysong.h" ] && [ -f "$work/prefix/include/tinysong/tinysong_c.h" ] ||
  fail "the headers are not installed"
if find "$work/prefix/include" -name Player.h | grep -q .; then fail "internal headers are installed"; fi
config=$(find "$work/prefix" -name tinysongConfig.cmake)
[ -n "$config" ] || fail "no CMake package"
if grep -rqs -e "$source/src" -e "$build" "$(dirname "$config")"; then
  fail "the CMake package names the source or build tree"
fi
pcdir=$(dirname "$(find "$work/prefix" -name tinysong.pc)")
[ -f "$pcdir/tinysong-song.pc" ] || fail "no pkg-config files"

expected=$("$inTree") || fail "the example built in the tree failed"
case $expected in
  *" peak 0 "*) fail "the example renders silence: $expected" ;;
esac

# With find_package, in a project of its own.
"$cmake" -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$work/prefix" -DEXAMPLE_SOURCE="$source/examples/render_second.c" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configuring with find_package failed"; }
"$cmake" --build "$work/consumer" --parallel 2 >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building with find_package failed"; }
got=$("$work/consumer/render_second") || fail "the find_package build failed to run"
[ "$got" = "$expected" ] || fail "find_package build: '$got', in the tree: '$expected'"

# With pkg-config and the C compiler alone.
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs tinysong-song) || fail "pkg-config does not know tinysong-song"
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -pedantic-errors -o "$work/render_second_pc" "$source/examples/render_second.c" $flags ||
  fail "building with pkg-config failed (flags: $flags)"
got=$("$work/render_second_pc") || fail "the pkg-config build failed to run"
[ "$got" = "$expected" ] || fail "pkg-config build: '$got', in the tree: '$expected'"

# The core alone, with the programs' packages out of reach.
PKG_CONFIG_LIBDIR="$work/none" PKG_CONFIG_PATH="" "$cmake" -S "$source" -B "$work/core" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DTINYSONG_PROGRAMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_tomlplusplus=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$work/core.log" 2>&1 || { cat "$work/core.log"; fail "the core alone does not configure"; }
"$cmake" --build "$work/core" --parallel 2 --target tinysong_core >>"$work/core.log" 2>&1 ||
  { tail -30 "$work/core.log"; fail "the core alone does not build"; }

echo "install_package: installed, built outside the tree with find_package and pkg-config ($expected);" \
  "the core alone builds without the programs' packages"

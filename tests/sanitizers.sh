#!/bin/sh
# The test suite under the sanitizers, each in a clang tree of its own:
#   build-asan  every test under AddressSanitizer and UndefinedBehaviorSanitizer (any report
#               fails the test that triggered it);
#   build-tsan  the tests that run the player on several threads (several songs at once, the
#               filter bank built on all cores, the partial streams rendered in parallel) under
#               ThreadSanitizer.
# The end-to-end test (wine, a sound server) and the installation test (which builds outside
# the tree with the system's compiler) are left out: they test no code of ours that the
# others do not. Leaks are not looked for: test fixtures, as the program does, hold a loaded
# player for the life of the process. Tests that run a program under an address-space limit
# skip themselves (shadow memory cannot live under one). Usage:
#   tests/sanitizers.sh [ASAN_DIR [TSAN_DIR]]
set -eu
asan=${1:-build-asan}
tsan=${2:-build-tsan}
common="-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTINYSONG_BUILD_BENCH=OFF"

# shellcheck disable=SC2086 # the options are words
cmake -S . -B "$asan" -G Ninja $common \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$asan"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$asan" --output-on-failure -j2 -E '^(e2e_live_outputs|install_package)$'

threaded='^(api_several_songs_test|mix_filter_bank_test|module_partial_stream_test|mix_reachable_filter_classes_test)$'
# shellcheck disable=SC2086
cmake -S . -B "$tsan" -G Ninja $common -DTINYSONG_BUILD_EXAMPLES=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan" --target api_several_songs_test mix_filter_bank_test module_partial_stream_test \
  mix_reachable_filter_classes_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" --output-on-failure -j2 -R "$threaded"

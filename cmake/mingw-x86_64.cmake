# Cross build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64): the
# same programs for x86-64, which the end-to-end tests run with wine's 64-bit loader where the
# kernel cannot execute 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TINYSONG_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# Cross build for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686): the
# Windows program as it ships.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TINYSONG_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

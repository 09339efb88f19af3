# Cross build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64): the
# same programs as cmake/mingw-i686.cmake, for machines whose kernel runs no 32-bit code (the
# end-to-end tests then run them with wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TINYSONG_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TINYSONG_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TINYSONG_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TINYSONG_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TINYSONG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

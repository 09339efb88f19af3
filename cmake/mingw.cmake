# What both MinGW-w64 toolchain files share (mingw-i686.cmake, mingw-x86_64.cmake); they set
# CMAKE_SYSTEM_PROCESSOR and TINYSONG_MINGW_PREFIX first. The posix-threads variant of the
# compiler: the player core builds its start-up tables with std::thread.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TINYSONG_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TINYSONG_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TINYSONG_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TINYSONG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

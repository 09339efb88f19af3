# The player core's sources, one list for every build of it: the Linux library (CMakeLists.txt)
# adds the embedding interface (src/api) to them, the Windows programs and library
# (windows/CMakeLists.txt) take them as they are. The built-in song (src/data) is never part of
# the core. Sets TINYSONG_CORE_SOURCES.
get_filename_component(tinysong_source_root "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
file(GLOB_RECURSE TINYSONG_CORE_SOURCES CONFIGURE_DEPENDS
  ${tinysong_source_root}/src/host/*.cpp ${tinysong_source_root}/src/module/*.cpp
  ${tinysong_source_root}/src/replay/*.cpp ${tinysong_source_root}/src/mix/*.cpp
  ${tinysong_source_root}/src/devices/*.cpp ${tinysong_source_root}/src/numeric/*.cpp)

# What the cross-compiled projects (windows/, web/) set up as the Linux build does, included
# right after their project(): C++20 without extensions, Release unless told otherwise, and the
# option with which `make test` turns warnings into errors. Sets TINYSONG_ROOT, the repository.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
option(TINYSONG_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(TINYSONG_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

get_filename_component(TINYSONG_ROOT "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)

# The parts of the player (src/base/SongParts.h) that a program with one song compiled in is
# built with: TINYSONG_SONG_PARTS is "song" (exactly the parts the song uses) or a list of part
# names as `tinysong --info` prints them ("delta-pcm;ima-adpcm"). The song's own parts are read
# by the Linux tinysong program (TINYSONG_HOST_TINYSONG) from the image, and a song that needs a
# part the list leaves out stops the build here, before anything is compiled: such a program
# would refuse its own song.
#
# Included by windows/CMakeLists.txt; also a script of its own, which the tests run:
#   cmake -DTINYSONG_SONG_PARTS=... -DTINYSONG_SONG_IMAGE=... -DTINYSONG_HOST_TINYSONG=... -P SongParts.cmake
# prints the mask or fails with the message the build would give.

set(TINYSONG_PART_NAMES delta-pcm ima-adpcm partial-streams pad master-effects) # bit k: the k-th

# Sets ${out} to the mask of the parts to build with, or stops with a message.
function(tinysong_song_parts_mask parts image host out)
  if(NOT image OR NOT EXISTS "${image}")
    message(FATAL_ERROR "TINYSONG_SONG_PARTS needs the song it is for: TINYSONG_SONG_IMAGE='${image}' is no file")
  endif()
  if(NOT host OR NOT EXISTS "${host}")
    message(FATAL_ERROR "TINYSONG_SONG_PARTS needs the Linux tinysong program (TINYSONG_HOST_TINYSONG='${host}') "
                        "to read which parts the song uses")
  endif()
  execute_process(COMMAND ${host} --info -q ${image} OUTPUT_VARIABLE info ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${image} is not a song that tinysong plays: ${error}")
  endif()
  if(NOT info MATCHES "\nparts +([^\n]*)")
    message(FATAL_ERROR "${host} --info does not say which parts ${image} uses")
  endif()
  string(REPLACE " " ";" needed "${CMAKE_MATCH_1}")
  list(REMOVE_ITEM needed none)
  if(parts STREQUAL "song")
    set(parts ${needed})
  endif()
  set(mask 0)
  foreach(name ${parts})
    list(FIND TINYSONG_PART_NAMES ${name} bit)
    if(bit LESS 0)
      message(FATAL_ERROR "TINYSONG_SONG_PARTS: '${name}' is not a part of the player (${TINYSONG_PART_NAMES})")
    endif()
    math(EXPR mask "${mask} | (1 << ${bit})")
  endforeach()
  foreach(name ${needed})
    list(FIND parts ${name} found)
    if(found LESS 0)
      message(FATAL_ERROR "${image} uses ${name}, a part of the player that this build leaves out "
                          "(TINYSONG_SONG_PARTS=${parts}): the program would refuse its own song")
    endif()
  endforeach()
  set(${out} ${mask} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tinysong_song_parts_mask("${TINYSONG_SONG_PARTS}" "${TINYSONG_SONG_IMAGE}" "${TINYSONG_HOST_TINYSONG}" mask)
  message("${mask}")
endif()

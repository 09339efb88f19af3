# Writes a C++ source that defines builtinSong and builtinSongSize from a module image file:
#   cmake -DIMAGE=song.bin -DOUTPUT=song.cpp -P EmbedImage.cmake
# or, with -DC_NAME=name, a C source that defines `const unsigned char name[]` and
# `const unsigned int name_size` (for programs that link the library).
file(READ "${IMAGE}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${IMAGE}" NAME)
if(C_NAME)
  file(WRITE "${OUTPUT}.tmp"
"/* Generated from ${name} by EmbedImage.cmake; do not edit. */
const unsigned char ${C_NAME}[] = {
    ${bytes}
};
const unsigned int ${C_NAME}_size = ${size};
")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by EmbedImage.cmake; do not edit.
#include \"data/BuiltinSong.h\"

namespace tinysong {

const uint8_t builtinSong[] = {
    ${bytes}
};
const int32_t builtinSongSize = ${size};

} // namespace tinysong
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

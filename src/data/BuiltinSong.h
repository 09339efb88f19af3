#pragma once

#include <cstdint>

namespace tinysong {

// The module image compiled into the program.
extern const uint8_t builtinSong[];
extern const int32_t builtinSongSize;

} // namespace tinysong

#pragma once

#include <cstdint>

namespace tinysong {

struct Player;

// Loads a module image into a Player prepared by initPlayer: header, order list, pan table,
// instruments with their sample data and devices, pattern stream and master device chunk.
// False when a required structure is cut short or the image is malformed.
bool loadModule(Player& player, const uint8_t* image, int32_t size);

} // namespace tinysong

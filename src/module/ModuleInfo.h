#pragma once

#include <cstdint>
#include <string>

namespace tinysong {

struct Player;

// A text report of a loaded image, for people: variant, speed, tempo, volumes, stereo or mono,
// the order list, the channel settings with pans and mutes, the pattern stream's event count,
// the master device, and one line per instrument (number, kind, encoding, frames, loop,
// c2Speed, flags, image bytes its data takes, device slot). `image` is the image the Player
// was loaded from; it supplies what the Player does not keep (event count, data sizes).
std::string describeModule(const Player& player, const uint8_t* image, int32_t size);

} // namespace tinysong

#pragma once

#include <cstdint>

namespace tinysong {

struct Player;
struct Channel;

// Renders one channel for a chunk of n frames (1..1024) into its mixBuffer: the voice read
// through the filter bank (or from its device), panning gains, click tail and channel gain.
// A disabled channel is not touched.
void mixChannel(Player& player, Channel& channel, int32_t n);

} // namespace tinysong

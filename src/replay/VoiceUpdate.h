#pragma once

#include "replay/ChannelTick.h"

namespace tinysong {

struct Player;
struct Channel;

// Moves the voice's last output into its click tail, so a stopped voice decays from where it
// was instead of jumping to zero.
void foldChannel(Channel& channel);

// Turns the channel's musical state into what the mixer consumes in the coming tick: fade and
// cut, step and filter class, gain targets and ramps, channel gain. Runs for every enabled
// channel, pattern or background, on every tick.
void updateVoice(Player& player, Channel& channel, ChannelTickValues& values);

} // namespace tinysong

#pragma once

namespace tinysong {

struct Player;

// Second step of every tick: the channel pass in channelOrder. Fetches cells at row starts,
// runs commands, triggers, cuts and hands over notes, and sets each channel's step, filter
// class and gain ramps for the coming tick.
void processChannels(Player& player);

} // namespace tinysong

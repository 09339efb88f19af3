#pragma once

#include <cstdint>

namespace tinysong {

struct Player;
struct Channel;
struct Instrument;

constexpr double amigaPeriodMin = 453.0;
constexpr double amigaPeriodMax = 3424.0;

// Sets basePeriod and frequencyScale from the channel's instrument's c2Speed (0 counts as 8363)
// and the period of note (0..193) from them, clamped to the Amiga range when the song asks.
void setNotePeriod(const Player& player, Channel& channel, int note);

// The period that note (0..193) gets from an instrument, as setNotePeriod sets it.
double notePeriod(const Player& player, const Instrument& instrument, int note);

// The stepFixed that updatePitch derives from a period.
int64_t stepFixedForPeriod(const Player& player, double period);

// Turns the channel's period into frequency, frequencyRatio, step and stepFixed (all 0 for
// period 0), after the Amiga clamp when the song asks for it.
void updatePitch(const Player& player, Channel& channel);

// A step in source frames per output frame as 32.32 fixed point, rounded to nearest with
// halves to even.
int64_t stepToFixed(double step);

} // namespace tinysong

#pragma once

#include "replay/ChannelTick.h"

#include <cstdint>

namespace tinysong {

struct Player;
struct Channel;
struct PatternCell;

// Command numbers as in the classic tracker format (1 = A ... 26 = Z), plus the device
// parameter ranges. Only these act; every other command just feeds the effect memory.
constexpr uint8_t commandPatternBreak = 3; // C
constexpr uint8_t commandSampleOffset = 15; // O
constexpr uint8_t commandRetrigger = 17; // Q
constexpr uint8_t commandTempo = 20; // T
constexpr uint8_t commandGlobalVolume = 22; // V
constexpr uint8_t commandGlobalParamFirst = 128; // 0x80..0xBF write globalParams 0..63
constexpr uint8_t commandGlobalParamLast = 191;
constexpr uint8_t commandChannelParamFirst = 192; // 0xC0..0xE4 write the channel's params 0..36
constexpr uint8_t commandChannelParamLast = 228;

// Volume change per retrigger, by the high nibble of the argument: a non-zero multiplier m
// scales the volume by m / 16, otherwise the addend is added. Nibbles 0 and 8 change nothing.
extern const int8_t retriggerMultiplier[16];
extern const int8_t retriggerAddend[16];

// The effect memory: an info byte of 0 stands for the channel's lastInfo. Writes the recalled
// value into the cell, so later ticks of the row see it too, and returns it.
uint8_t recallInfo(PatternCell& cell, const Channel& channel);

// Runs the command of the channel's current cell for this tick. Row-start commands (pattern
// break, tempo, global volume, device parameters) act only on the first tick of the row;
// sample offset and retrigger hand their arguments to the rest of the pass through values.
void runCommandStage(Player& player, Channel& channel, ChannelTickValues& values);

// Counts the retrigger ticks and, every interval ticks, jumps the voice back to its start and
// applies the volume change of the argument's high nibble. Only called with a non-zero
// retrigger argument.
void runRetriggerStage(Channel& channel, ChannelTickValues& values);

} // namespace tinysong

#pragma once

#include "replay/ChannelTick.h"

namespace tinysong {

struct Player;
struct Channel;

// Instrument numbers above this in a cell find the empty slot: the slot table ends there.
constexpr int lastInstrumentSlot = 100;

// The note, instrument and volume columns of the channel's cell, on the first tick of a row:
// cut (254), release (253), new notes and instrument-only cells, and the volume column.
void runNoteStage(Player& player, Channel& channel, ChannelTickValues& values);

// Moves pattern channel p's voice onto background channel p + 32: the device voice, the
// parameter block and the whole record. The copy is cut in this same tick, so it fades out
// within half a tick while p starts afresh.
void handOverVoice(Player& player, Channel& channel);

} // namespace tinysong

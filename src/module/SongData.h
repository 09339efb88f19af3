#pragma once

#include "base/Device.h"
#include "base/Instrument.h"
#include "base/ModuleHeader.h"
#include "base/PatternCell.h"

#include <cstdint>

namespace tinysong {

// What the loader writes and playback only reads: the song as the image gives it. The Player
// holds it as one of its parts (replay/Player.h); the loader and the pattern decoder see this
// part alone, so loading needs nothing of the replay. Plain data, cleared to zero by
// initPlayer; instruments and devices hang their heap blocks from it.
struct SongData {
    ModuleHeader header;
    int32_t customModule; // 1 when the image carries one of the system's own magics
    PatternCell patterns[patternCount * rowsPerPattern * patternChannelCount];
    uint8_t orders[orderListSize];
    Instrument instruments[instrumentSlotCount];
    uint8_t channelPan[patternChannelCount];
    DeviceInstance* masterDevice;
    // Brings the device chunks the loader reads to life. The song's owner sets it (initPlayer
    // does); without it device chunks are read but never created.
    DeviceCreator createDevice;
};

// Sets every cell of the pattern area to the empty cell.
void clearPatterns(SongData& song);

// The pan law of the reset: from the pan table when the module has one and the byte carries a
// position, else left, right or centre from the channel setting.
int32_t initialPan(const SongData& song, int channel);
bool channelEnabled(const SongData& song, int channel);
bool channelMuted(const SongData& song, int channel);

} // namespace tinysong

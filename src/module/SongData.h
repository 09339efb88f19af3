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
    int32_t customModule; // header.customModule() as the loader found it: 1 or 0
    uint32_t parts; // the SongParts (base/SongParts.h) the image uses, as the loader found them
    PatternCell patterns[patternCount * rowsPerPattern * patternChannelCount];
    // The rows of the pattern area that hold cells, counted across patterns (pattern * 64 + row):
    // the song's rows from 0 up to the last one written. The rows after them read as empty
    // (patternRow) whatever the area holds there: a song fills a few hundred kilobytes of the
    // 2.5 MB area, and filling all of it with empty cells at every load would be wasted work.
    int32_t storedPatternRows;
    uint8_t orders[orderListSize];
    Instrument instruments[instrumentSlotCount];
    uint8_t channelPan[patternChannelCount];
    DeviceInstance* masterDevice;
    // Brings the device chunks the loader reads to life for the Player that owns the song. The
    // owner sets both (initPlayer does); without them device chunks are read but never created.
    DeviceCreator createDevice;
    Player* deviceOwner;
};

// Records that the song uses the parts (base/SongParts.h), where the build keeps that record.
inline void usePart(SongData& song, uint32_t parts)
{
    if constexpr (recordSongParts)
        song.parts |= parts;
}

// Empties the pattern area: every row reads as empty until it is written.
void clearPatterns(SongData& song);

// The 32 cells of a row (pattern 0..255, row 0..63): the stored ones, or empty cells.
const PatternCell* patternRow(const SongData& song, int pattern, int row);

// The row's cells for writing. The rows before it that held nothing are filled with empty
// cells first, so every stored row reads as the song wrote it.
PatternCell* writablePatternRow(SongData& song, int pattern, int row);

// The pan law of the reset: from the pan table when the module has one and the byte carries a
// position, else left, right or centre from the channel setting.
int32_t initialPan(const SongData& song, int channel);
bool channelEnabled(const SongData& song, int channel);

// Whether anything of the loaded song can ever be heard: a note on an enabled channel of a
// pattern the order list plays, and an instrument with a sound (sample frames or a device). A
// song without either renders nothing but silence, however long it lasts.
bool songCanSound(const SongData& song);
bool channelMuted(const SongData& song, int channel);

} // namespace tinysong

/*
 * Answers questions about a loaded song: channel state and starting pan from the header's channel
 * settings and pan table, and whether the song can make any sound. Also keeps the pattern area's
 * count of stored rows, which patternRow reads and writablePatternRow extends, so that unwritten
 * rows read as empty cells.
 */
#include "module/SongData.h"

#include <algorithm>
#include <array>

namespace tinysong {

bool channelEnabled(const SongData& song, int channel)
{
    // Bit 7 of the channel setting marks the channel as disabled; clear means enabled.
    return (song.header.channelSetting(channel) & 0x80) == 0;
}

bool channelMuted(const SongData& song, int channel)
{
    // Only a module with a pan table can mute a channel, through bit 6 of its pan byte.
    return song.header.defaultPanFlag() == defaultPanFlagPresent && (song.channelPan[channel] & 0x40) != 0;
}

int32_t initialPan(const SongData& song, int channel)
{
    uint8_t panByte = song.channelPan[channel];
    if (song.header.defaultPanFlag() == defaultPanFlagPresent && (panByte & 0x20) != 0)
        return ((panByte & 15) * 256 + 8) / 15; // 0 -> 0, 8 -> 137, 15 -> 256
    // Only the low seven bits count: settings 0..7 give 64, 8..15 give 192, and all others give
    // 128 (setting 9 gives 192).
    int setting = song.header.channelSetting(channel) & 127;
    if (setting <= 7)
        return 64;
    if (setting <= 15)
        return 192;
    return 128;
}

bool songCanSound(const SongData& song)
{
    bool instrumentSounds = false;
    // Slot 0 is never looked at; the slot bound keeps an oversized instrument count inside the
    // array.
    for (int slot = 1; slot <= song.header.instrumentCount() && slot < instrumentSlotCount; ++slot) {
        const Instrument& instrument = song.instruments[slot];
        instrumentSounds = instrumentSounds || instrument.decodedFrames != nullptr || instrument.device != nullptr;
    }
    if (!instrumentSounds)
        return false;
    for (int k = 0; k < song.header.orderCount() && k < orderListSize; ++k) {
        const uint8_t pattern = song.orders[k];
        // Skip and end markers name no pattern; the loop goes on past an end marker to the order
        // count.
        if (pattern == orderSkip || pattern == orderEnd)
            continue;
        for (int row = 0; row < rowsPerPattern; ++row) {
            const PatternCell* cells = patternRow(song, pattern, row);
            for (int channel = 0; channel < patternChannelCount; ++channel) {
                // Any note value below noteCount counts as a sounding note.
                if (cells[channel].note < noteCount && channelEnabled(song, channel))
                    return true;
            }
        }
    }
    return false;
}

void clearPatterns(SongData& song)
{
    song.storedPatternRows = 0;
}

const PatternCell* patternRow(const SongData& song, int pattern, int row)
{
    // Built once, on first use, and shared by every caller asking for a row that is not stored.
    static constexpr auto emptyRow = [] {
        std::array<PatternCell, patternChannelCount> cells{};
        cells.fill(emptyCell);
        return cells;
    }();
    const int index = pattern * rowsPerPattern + row;
    // Rows are counted across patterns: pattern 2, row 5 is row 133, read from the area only if
    // storedPatternRows exceeds 133.
    return index < song.storedPatternRows ? song.patterns + index * patternChannelCount : emptyRow.data();
}

PatternCell* writablePatternRow(SongData& song, int pattern, int row)
{
    const int index = pattern * rowsPerPattern + row;
    if (index >= song.storedPatternRows) {
        // Fills every row from the old count through the requested one: with 10 rows stored,
        // writing row 12 clears rows 10..12 and sets the count to 13.
        std::fill(song.patterns + song.storedPatternRows * patternChannelCount,
                  song.patterns + (index + 1) * patternChannelCount, emptyCell);
        song.storedPatternRows = index + 1;
    }
    return song.patterns + index * patternChannelCount;
}

} // namespace tinysong

#pragma once

#include <cstdint>

namespace tinysong {

constexpr uint8_t noteNone = 255;
constexpr uint8_t noteCut = 254;
constexpr uint8_t noteRelease = 253;
constexpr uint8_t noteCount = 194; // 0..193 are notes; 194..252 count as no note
constexpr uint8_t volumeNone = 255;

// One cell of the pattern area: note, instrument, volume, command, info.
struct PatternCell {
    uint8_t note;
    uint8_t instrument;
    uint8_t volume;
    uint8_t command;
    uint8_t info;
};

static_assert(sizeof(PatternCell) == 5);

constexpr PatternCell emptyCell{noteNone, 0, volumeNone, 0, 0};

// Column c of a cell, in the order the pattern stream stores them: note, instrument, volume,
// command, info (4 and above).
constexpr uint8_t& cellColumn(PatternCell& cell, int c)
{
    switch (c) {
    case 0:
        return cell.note;
    case 1:
        return cell.instrument;
    case 2:
        return cell.volume;
    case 3:
        return cell.command;
    default:
        return cell.info;
    }
}

constexpr uint8_t cellColumn(const PatternCell& cell, int c)
{
    return cellColumn(const_cast<PatternCell&>(cell), c);
}

constexpr int patternCount = 256;
constexpr int rowsPerPattern = 64;
constexpr int patternChannelCount = 32;
constexpr int channelCount = 64; // 32 pattern channels, then their 32 background channels
constexpr int orderListSize = 256;
constexpr uint8_t orderSkip = 254;
constexpr uint8_t orderEnd = 255;

// The most ticks a walk through one pass of a song takes. Orders only advance, so a pass starts
// at most 256 × 64 rows before the list runs out; the bound is a backstop against a fault,
// never reached by a real song.
constexpr int64_t songPassTickLimit = int64_t(orderListSize + 1) * rowsPerPattern * 256;

constexpr int cellIndex(int pattern, int row, int channel)
{
    return (pattern * rowsPerPattern + row) * patternChannelCount + channel;
}

} // namespace tinysong

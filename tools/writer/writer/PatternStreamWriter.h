#pragma once

#include "base/PatternCell.h"

#include <cstdint>
#include <vector>

namespace tinysong::writer {

// Flag values of the pattern stream's events (the running flags sum after the event).
constexpr uint8_t patternSkipMarker = 64;
constexpr uint8_t patternEndMarker = 96;
constexpr uint8_t patternNextChannel = 128;
constexpr uint8_t patternTouch = 32; // a cell event that writes no column but claims its pattern's order entry

// One event as the decoder sees it: the row advance, the wanted flags sum (bits 0..4 choose
// the columns written: note, instrument, volume, command, info) and the wanted column values.
struct PatternEvent {
    uint8_t rowAdvance = 0;
    uint8_t flags = 0;
    PatternCell cell = emptyCell; // only the columns selected by flags are stored
};

// Low-level encoder: turns events into the stream layout, storing each flag byte and each
// written column value as the difference from the previous one of its plane (the running sums
// carry across channels). Use it to build any stream, well-formed or not.
std::vector<uint8_t> encodePatternEvents(const std::vector<PatternEvent>& events);

// High-level encoder: a song of patternCount patterns (cells indexed with cellIndex(pattern,
// row, channel)) and the order list the player must end up with. Order k may hold only k, 254
// (skip) or 255 (end) since orders are implicit in the stream; order entries past the given
// list end as 255. A cell stores only the columns that differ from the empty cell. Throws
// std::invalid_argument when the order list cannot be expressed.
std::vector<uint8_t> encodePatternStream(const std::vector<PatternCell>& cells, int patternCount,
                                         const std::vector<uint8_t>& orders);
// The same, with pattern k's 64 x 32 cells (row-major) where patterns[k] points: a caller that
// holds its patterns apart need not copy them into one array first.
std::vector<uint8_t> encodePatternStream(const std::vector<const PatternCell*>& patterns,
                                         const std::vector<uint8_t>& orders);

// Counts the events of an encoded stream (its eventCount field).
int32_t patternStreamEventCount(const std::vector<uint8_t>& stream);

} // namespace tinysong::writer

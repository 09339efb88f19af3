#pragma once

#include <cstdint>

namespace tinysong {

struct SongData;

constexpr int32_t patternStreamHeaderSize = 28;
constexpr int32_t patternStreamRowLimit = 16384; // 256 patterns of 64 rows
constexpr uint8_t highestCellInstrument = 100; // slot 100 exists and stays empty

// Decodes a pattern stream into the song's patterns and order list. `available` is the
// number of image bytes from the stream's first byte to the end of the image.
//
// True for every well-formed stream. False for a malformed one, after which the pattern area
// and order list hold whatever was decoded so far: a header or declared planes that run past
// the image, a negative plane length (the info plane aside, where 0 or less means none), an
// event that would read past the image, a row counter that reaches 16384, an info column with
// no info plane, or a cell instrument number above 100.
bool decodePatternStream(SongData& song, const uint8_t* stream, int64_t available);

} // namespace tinysong

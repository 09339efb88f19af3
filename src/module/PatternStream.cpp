#include "module/PatternStream.h"

#include "base/LittleEndian.h"
#include "module/SongData.h"

namespace tinysong {

namespace {

constexpr uint8_t skipMarker = 64;
constexpr uint8_t endMarker = 96;
constexpr uint8_t nextChannelMarker = 128;
constexpr int columnCount = 5; // note, instrument, volume, command, info

// One byte plane read strictly forward. It may run past its declared length into the planes
// after it (the format does not forbid that), but never past the image.
struct PlaneCursor {
    int64_t offset;

    bool next(const uint8_t* stream, int64_t available, uint8_t& value)
    {
        if (offset >= available)
            return false;
        value = stream[offset++];
        return true;
    }
};

} // namespace

bool decodePatternStream(SongData& song, const uint8_t* stream, int64_t available)
{
    if (available < patternStreamHeaderSize)
        return false;
    const int32_t eventCount = loadI32(stream);
    int32_t planeLength[1 + columnCount]; // flags, then the five columns
    for (int i = 0; i < 1 + columnCount; ++i)
        planeLength[i] = loadI32(stream + 4 + 4 * i);
    if (eventCount <= 0)
        return true;

    const bool hasInfoPlane = planeLength[columnCount] > 0;
    if (!hasInfoPlane)
        planeLength[columnCount] = 0;
    for (int i = 0; i < columnCount; ++i) {
        if (planeLength[i] < 0)
            return false;
    }

    // Plane starts from the declared lengths; all of them must lie inside the image.
    const int64_t rowPlane = patternStreamHeaderSize;
    int64_t start = rowPlane + eventCount;
    PlaneCursor flags{start};
    start += planeLength[0];
    PlaneCursor columns[columnCount];
    for (int c = 0; c < columnCount; ++c) {
        columns[c].offset = start;
        start += planeLength[1 + c];
    }
    if (start > available)
        return false;

    int32_t row = 0;
    int32_t channel = 0;
    uint8_t flagsSum = 0;
    uint8_t columnSum[columnCount] = {0, 0, 0, 0, 0}; // never reset between channels

    for (int32_t j = 0; j < eventCount; ++j) {
        row += stream[rowPlane + j]; // inside the image: the row plane ends before `start`
        if (row >= patternStreamRowLimit)
            return false;
        uint8_t flagsByte;
        if (!flags.next(stream, available, flagsByte))
            return false;
        flagsSum = uint8_t(flagsSum + flagsByte);

        const int pattern = row / rowsPerPattern;
        if (flagsSum == skipMarker) {
            song.orders[pattern] = orderSkip;
            continue;
        }
        if (flagsSum == endMarker) {
            song.orders[pattern] = orderEnd;
            continue;
        }
        if (flagsSum == nextChannelMarker) {
            row = 0;
            if (++channel == patternChannelCount)
                break;
            continue;
        }

        song.orders[pattern] = uint8_t(pattern);
        PatternCell& cell = writablePatternRow(song, 0, row)[channel];
        for (int c = 0; c < columnCount; ++c) {
            if ((flagsSum & (1 << c)) == 0)
                continue;
            if (c == columnCount - 1 && !hasInfoPlane)
                return false;
            uint8_t difference;
            if (!columns[c].next(stream, available, difference))
                return false;
            columnSum[c] = uint8_t(columnSum[c] + difference);
            if (c == 1 && columnSum[c] > highestCellInstrument)
                return false;
            cellColumn(cell, c) = columnSum[c];
        }
    }
    return true;
}

} // namespace tinysong

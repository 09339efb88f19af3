/*
 * Reads the optional "SPOS" chunk of a custom image into a SourceMap, and maps image positions
 * back to S3M positions. readSourceMap first resets the map and checks the header, then walks the
 * chunk list for the tag and hands the body to parseBody. Any failure leaves an empty map.
 * locateSource then uses either the slots of a row-for-row layout or a binary search over the
 * ascending row starts of a grid layout.
 */
#include "api/SourceMap.h"

#include "base/LittleEndian.h"
#include "base/ModuleHeader.h"
#include "base/PatternCell.h"
#include "module/ChunkList.h"

#include <algorithm>
#include <cstring>

namespace tinysong {

namespace {

// The body of the "SPOS" chunk, parsed; false when it does not hold together.
bool parseBody(const uint8_t* body, size_t size, SourceMap& map)
{
    if (size < 8 || body[0] != sourceMapVersion)
        return false;
    map.initialSpeed = body[1];
    map.initialTempo = body[2];
    map.orderCount = int32_t(loadU16(body + 4));
    const size_t slotCount = loadU16(body + 6);
    size_t at = 8;
    // Each slot takes 2 bytes and the row-start count 2 more. Subtracting from the size rather
    // than adding to the offset keeps the check from overflowing.
    if (slotCount > size_t(orderListSize) || size - at < 2 * slotCount + 2)
        return false;
    for (size_t k = 0; k < slotCount; ++k, at += 2)
        map.slots.push_back(SourceSlot{body[at], body[at + 1]});
    const size_t rowStartCount = loadU16(body + at);
    at += 2;
    // Each row start takes 5 bytes. Exactly one of the two lists must be non-empty.
    if (size - at < 5 * rowStartCount || (slotCount == 0) == (rowStartCount == 0))
        return false;
    for (size_t k = 0; k < rowStartCount; ++k, at += 5) {
        const SourceRowStart start{uint16_t(loadU16(body + at)), body[at + 2], body[at + 3], body[at + 4]};
        // Image rows must strictly ascend, which the upper_bound in locateSource relies on.
        if (!map.rowStarts.empty() && start.imageRow <= map.rowStarts.back().imageRow)
            return false;
        map.rowStarts.push_back(start);
    }
    return true;
}

} // namespace

void readSourceMap(const uint8_t* image, size_t size, SourceMap& map)
{
    map = SourceMap{};
    if (image == nullptr || size < size_t(moduleHeaderSize))
        return;
    ModuleHeader header;
    std::memcpy(header.bytes, image, moduleHeaderSize);
    if (!header.customModule())
        return;
    const int32_t listOffset = header.chunkListOffset();
    if (listOffset <= 0)
        return;
    walkChunks(image, int64_t(size), listOffset, [&](const uint8_t* tag, int64_t body, int32_t bodySize) {
        if (std::memcmp(tag, sourceMapTag, 4) != 0)
            return true;
        // The body must fit within the image. A bad body clears the map rather than leaving it
        // half filled.
        if (int64_t(size) - body >= bodySize && parseBody(image + body, size_t(bodySize), map))
            map.present = true;
        else
            map = SourceMap{};
        return false;
    });
}

SourcePlace locateSource(const SourceMap& map, int32_t order, int32_t pattern, int32_t row, int32_t tick, int32_t speed)
{
    const SourcePlace own{order, pattern, row, tick, true};
    if (!map.present || order < 0 || row < 0 || pattern >= patternCount)
        return own;
    if (!map.slots.empty()) {
        if (size_t(order) >= map.slots.size())
            return own;
        const SourceSlot& slot = map.slots[size_t(order)];
        // In a row-for-row layout the row and tick stay as they are; only the order and pattern
        // come from the slot.
        return SourcePlace{slot.order, slot.pattern, row, tick, true};
    }
    // The last S3M row that starts at or before this image row.
    const int32_t imageRow = order * rowsPerPattern + row;
    const auto after =
        std::upper_bound(map.rowStarts.begin(), map.rowStarts.end(), imageRow,
                         [](int32_t value, const SourceRowStart& start) { return value < start.imageRow; });
    if (after == map.rowStarts.begin())
        return own;
    const SourceRowStart& start = *(after - 1);
    const int32_t rowsIn = imageRow - start.imageRow;
    return SourcePlace{start.order, start.pattern, start.row, rowsIn * speed + tick, rowsIn == 0};
}

} // namespace tinysong

/*
 * Builds the source map chunk body: a fixed header (version, initial speed and tempo, a zero byte,
 * the order count), then one of two tables, each preceded by its count. Without grid ticks it
 * writes one order and pattern pair per layout slot and a zero grid count. With them it writes a
 * zero slot count and one record per grid row that begins an S3M row.
 */
#include "SourceMapChunk.h"

#include "api/SourceMap.h"
#include "writer/ByteWriter.h"

namespace tinysong::pack {

std::vector<uint8_t> encodeSourceMap(const S3mSong& song, const PlayOrderLayout& layout, const TrackerWalk& walk,
                                     const std::vector<int64_t>& gridRowFirstTicks)
{
    writer::ByteWriter body;
    body.u8(sourceMapVersion);
    body.u8(song.initialSpeed);
    body.u8(song.initialTempo);
    body.u8(0);
    body.u16(uint16_t(song.orders.size()));
    if (gridRowFirstTicks.empty()) {
        body.u16(uint16_t(layout.slots.size()));
        for (const LayoutSlot& slot : layout.slots) {
            // Skip slots carry the sourceSkipSlot marker in both bytes in place of an order and a
            // pattern.
            body.u8(slot.skip ? sourceSkipSlot : uint8_t(slot.order));
            body.u8(slot.skip ? sourceSkipSlot : uint8_t(slot.pattern));
        }
        body.u16(0);
        return std::move(body.bytes);
    }
    body.u16(0);
    const size_t countAt = body.size();
    body.u16(0); // the count, patched below
    uint16_t count = 0;
    for (size_t gridRow = 0; gridRow < gridRowFirstTicks.size(); ++gridRow) {
        const int64_t tick = gridRowFirstTicks[gridRow];
        if (tick < 0 || size_t(tick) >= walk.ticks.size() || !walk.ticks[size_t(tick)].rowStart)
            continue; // within an S3M row: a finer grid's later rows, a long row's later parts
        const WalkTick& where = walk.ticks[size_t(tick)];
        body.u16(uint16_t(gridRow));
        body.u8(uint8_t(where.order));
        body.u8(uint8_t(where.pattern));
        body.u8(uint8_t(where.row));
        ++count;
    }
    body.patchU16(countAt, count);
    return std::move(body.bytes);
}

} // namespace tinysong::pack

#include "SourceMapChunk.h"

#include "api/SourceMap.h"

namespace tinysong::pack {

namespace {

void putU16(std::vector<uint8_t>& out, size_t value)
{
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

} // namespace

std::vector<uint8_t> encodeSourceMap(const S3mSong& song, const PlayOrderLayout& layout, const TrackerWalk& walk,
                                     const std::vector<int64_t>& gridRowFirstTicks)
{
    std::vector<uint8_t> body{sourceMapVersion, song.initialSpeed, song.initialTempo, 0};
    putU16(body, song.orders.size());
    if (gridRowFirstTicks.empty()) {
        putU16(body, layout.slots.size());
        for (const LayoutSlot& slot : layout.slots) {
            body.push_back(slot.skip ? sourceSkipSlot : uint8_t(slot.order));
            body.push_back(slot.skip ? sourceSkipSlot : uint8_t(slot.pattern));
        }
        putU16(body, 0);
        return body;
    }
    putU16(body, 0);
    std::vector<uint8_t> starts;
    size_t count = 0;
    for (size_t gridRow = 0; gridRow < gridRowFirstTicks.size(); ++gridRow) {
        const int64_t tick = gridRowFirstTicks[gridRow];
        if (tick < 0 || size_t(tick) >= walk.ticks.size() || !walk.ticks[size_t(tick)].rowStart)
            continue; // within an S3M row: a finer grid's later rows, a long row's later parts
        const WalkTick& where = walk.ticks[size_t(tick)];
        putU16(starts, gridRow);
        starts.push_back(uint8_t(where.order));
        starts.push_back(uint8_t(where.pattern));
        starts.push_back(uint8_t(where.row));
        ++count;
    }
    putU16(body, count);
    body.insert(body.end(), starts.begin(), starts.end());
    return body;
}

} // namespace tinysong::pack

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
                                     int ticksPerRow)
{
    std::vector<uint8_t> body{sourceMapVersion, song.initialSpeed, song.initialTempo, 0};
    putU16(body, song.orders.size());
    if (ticksPerRow == 0) {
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
    for (size_t tick = 0; tick < walk.ticks.size(); ++tick) {
        const WalkTick& where = walk.ticks[tick];
        if (!where.rowStart || tick % size_t(ticksPerRow) != 0)
            continue;
        putU16(starts, tick / size_t(ticksPerRow));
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

#include "module/SongData.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tinysong {

bool channelEnabled(const SongData& song, int channel)
{
    return (song.header.channelSetting(channel) & 0x80) == 0;
}

bool channelMuted(const SongData& song, int channel)
{
    return song.header.defaultPanFlag() == defaultPanFlagPresent && (song.channelPan[channel] & 0x40) != 0;
}

int32_t initialPan(const SongData& song, int channel)
{
    uint8_t panByte = song.channelPan[channel];
    if (song.header.defaultPanFlag() == defaultPanFlagPresent && (panByte & 0x20) != 0)
        return ((panByte & 15) * 256 + 8) / 15; // 0 -> 0, 8 -> 137, 15 -> 256
    int setting = song.header.channelSetting(channel) & 127;
    if (setting <= 7)
        return 64;
    if (setting <= 15)
        return 192;
    return 128;
}

// One cell, then doubling copies: a cell is 5 bytes, so a plain fill works cell by cell, and
// this area is 2.5 MB.
void clearPatterns(SongData& song)
{
    PatternCell* cells = song.patterns;
    const size_t total = std::size(song.patterns);
    cells[0] = emptyCell;
    for (size_t done = 1; done < total;) {
        const size_t count = std::min(done, total - done);
        std::memcpy(cells + done, cells, count * sizeof(PatternCell));
        done += count;
    }
}

} // namespace tinysong

#pragma once

#include "PlayOrderLayout.h"
#include "S3mSong.h"
#include "TrackerWalk.h"

#include <cstdint>
#include <vector>

namespace tinysong::pack {

// The body of the image's "SPOS" chunk (api/SourceMap.h): where the image's rows came from in
// the S3M. ticksPerRow 0: the row-for-row layout, slot k playing layout.slots[k]; otherwise a
// grid of that many ticks per row laid out from the walk's ticks, on which every S3M row
// starts on a grid row.
std::vector<uint8_t> encodeSourceMap(const S3mSong& song, const PlayOrderLayout& layout, const TrackerWalk& walk,
                                     int ticksPerRow);

} // namespace tinysong::pack

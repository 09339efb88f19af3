#pragma once

#include "PlayOrderLayout.h"
#include "S3mSong.h"
#include "TrackerWalk.h"

#include <cstdint>
#include <vector>

namespace tinysong::pack {

// The body of the image's "SPOS" chunk (api/SourceMap.h): where the image's rows came from in
// the S3M. Without gridRowFirstTicks: the row-for-row layout, slot k playing layout.slots[k];
// with them, a layout on grid rows straight through the slots, each beginning on the walk's
// tick given, and every S3M row beginning on a grid row.
std::vector<uint8_t> encodeSourceMap(const S3mSong& song, const PlayOrderLayout& layout, const TrackerWalk& walk,
                                     const std::vector<int64_t>& gridRowFirstTicks);

} // namespace tinysong::pack

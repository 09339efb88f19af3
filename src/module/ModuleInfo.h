#pragma once

#include <cstdint>
#include <string>

namespace tinysong {

struct SongData;

// A text report of a loaded image, for people: variant, speed, tempo, volumes, stereo or mono,
// the order list, the channel settings with pans and mutes, the pattern stream's event count,
// the master device, and one line per instrument (number, kind, encoding, frames, loop,
// c2Speed, flags, image bytes its data takes, device slot). `image` is the image the song
// was loaded from; it supplies what the song does not keep (event count, data sizes).
std::string describeModule(const SongData& song, const uint8_t* image, int32_t size);

} // namespace tinysong

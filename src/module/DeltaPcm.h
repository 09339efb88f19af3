#pragma once

#include <cstdint>

namespace tinysong {

struct Instrument;

// Bytes of delta PCM data an instrument's header asks for: length x channels x width.
int64_t deltaPcmByteCount(const Instrument& instrument);

// Decodes a delta PCM sample (pack 7) at image offset d into the instrument's decodedFrames.
// Data cut off by the end of the image reads as zero differences, so the last value repeats.
// With sampleFormat 2 the data is unsigned. Throws std::bad_alloc when the frames cannot be
// allocated; true otherwise.
bool decodeDeltaPcm(Instrument& instrument, const uint8_t* image, int32_t size, int64_t d, uint16_t sampleFormat);

} // namespace tinysong

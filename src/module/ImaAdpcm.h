#pragma once

#include <cstdint>

namespace tinysong {

struct Instrument;

// The decoder state of one IMA ADPCM channel.
struct ImaState {
    int32_t predictor; // kept within -32768..32767
    int32_t stepIndex; // kept within 0..88
};

// One decoding step: applies a 4-bit code and returns the new predictor.
int32_t imaStep(ImaState& state, int code);

// Whether the image holds all of an IMA ADPCM sample at offset d; decodeImaAdpcm decodes
// nothing otherwise.
bool imaAdpcmFits(const Instrument& instrument, int32_t size, int64_t d);

// Decodes an IMA ADPCM sample (pack 5) at image offset d into the instrument's decodedFrames:
// per channel an int16 initial predictor, then ceil(length / 2) code bytes, low nibble first.
// When the image does not hold all of it, nothing is decoded and the instrument keeps no
// sample data. Throws std::bad_alloc when the frames cannot be allocated; true otherwise.
bool decodeImaAdpcm(Instrument& instrument, const uint8_t* image, int32_t size, int64_t d);

} // namespace tinysong

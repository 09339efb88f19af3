#pragma once

#include <cstdint>

namespace tinysong {

// A product sample × 32767.5 as a 16-bit value: rounded to nearest with halves to even, then
// limited to -32768..32767 (only +1.0 needs the limit: 32767.5 rounds to 32768). A NaN, which
// the renderer's clamp gives for an infinite mix, becomes silence rather than an undefined
// conversion.
int16_t pcm16FromProduct(double product);

// One rendered sample as the output receives it: widened to double, times 32767.5, rounded.
int16_t pcm16FromSample(float sample);

// Converts the 4096 floats of one rendered block (2048 StereoFrames) in place to 4096 signed
// 16-bit samples, left and right interleaved, in the block's first 8192 bytes. The 16-bit
// write position advances by 2 bytes while the float read position advances by 4, so no write
// ever lands on a float that is still to be read. Rounds the same in any caller's
// floating-point mode.
void convertBlockToPcm16(unsigned char* block);

} // namespace tinysong

#pragma once

#include <cstdint>

namespace tinysong {

// The output format, field for field as a WAVEFORMATEX record: linear PCM, 44,100 Hz, two
// interleaved 16-bit channels. Every back end opens its output with exactly this.
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};

constexpr uint16_t waveFormatPcm = 1;

constexpr WaveFormat outputFormat{
    .formatTag = waveFormatPcm,
    .channels = 2,
    .samplesPerSecond = 44100,
    .averageBytesPerSecond = 176400,
    .blockAlign = 4, // bytes per stereo frame
    .bitsPerSample = 16,
    .extraSize = 0,
};

} // namespace tinysong

#pragma once

#include "base/StereoFrame.h"
#include "host/WaveHeader.h"
#include "mix/BlockRenderer.h"

#include <cstdint>

namespace tinysong {

constexpr int waveRingBlockCount = 4;
constexpr int32_t waveBlockBytes = blockFrames * int32_t(sizeof(StereoFrame)); // 16,384: the float block
constexpr int32_t wavePcmBytes = blockFrames * 2 * int32_t(sizeof(int16_t)); // 8,192: the same block as 16-bit
static_assert(waveBlockBytes == 16384 && wavePcmBytes == 8192);

// The four output blocks, used strictly in rotation 0, 1, 2, 3, 0, ... Each block's memory
// first receives 2048 float StereoFrames from the renderer, then its first 8192 bytes are
// overwritten in place by the 16-bit samples handed to the output.
struct WaveRing {
    alignas(16) unsigned char memory[waveRingBlockCount][waveBlockBytes];
    WaveHeader headers[waveRingBlockCount];
    int current;
};

// Points every header at its block, 8192 bytes long, flags done only (so the first four passes
// fill all four blocks back to back); current block 0.
void initWaveRing(WaveRing& ring);

// The renderer's view of a block's memory.
inline StereoFrame* ringFrames(WaveRing& ring, int index)
{
    return reinterpret_cast<StereoFrame*>(ring.memory[index]);
}

} // namespace tinysong

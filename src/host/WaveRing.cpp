/*
 * Readies the ring before playback, so the feeding loop finds every block free to fill.
 */
#include "host/WaveRing.h"

namespace tinysong {

void initWaveRing(WaveRing& ring)
{
    for (int i = 0; i < waveRingBlockCount; ++i) {
        // bufferLength is the 16-bit size, not the float block's 16,384 bytes: the output receives
        // only the converted samples.
        ring.headers[i] = WaveHeader{
            .data = ring.memory[i],
            .bufferLength = uint32_t(wavePcmBytes),
            .bytesRecorded = 0,
            .user = 0,
            .flags = waveHeaderDone,
            .loops = 0,
            .next = nullptr,
            .reserved = 0,
        };
    }
    ring.current = 0;
}

} // namespace tinysong

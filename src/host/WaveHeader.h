#pragma once

#include <atomic>
#include <cstdint>

namespace tinysong {

// One queued block's header, laid out like a WAVEHDR (pointer-sized fields where WAVEHDR has
// them), so a waveOut back end can hand it to the system as it stands. The output owns the
// done bit while the block is queued: it sets waveHeaderDone when the block has been played.
struct WaveHeader {
    unsigned char* data;
    uint32_t bufferLength;
    uint32_t bytesRecorded;
    uintptr_t user;
    uint32_t flags;
    uint32_t loops;
    WaveHeader* next;
    uintptr_t reserved;
};

// WAVEHDR is 32 bytes on 32-bit Windows.
static_assert(sizeof(void*) != 4 || sizeof(WaveHeader) == 32);

constexpr uint32_t waveHeaderDone = 1; // WHDR_DONE: the output has played the block
constexpr uint32_t waveHeaderPrepared = 2; // WHDR_PREPARED

// The flags word can be written by the audio system while the host looks at it, so it is read
// and written as an atomic word, afresh on every look.
inline uint32_t loadHeaderFlags(WaveHeader& header)
{
    return std::atomic_ref<uint32_t>(header.flags).load(std::memory_order_acquire);
}

inline void setHeaderFlags(WaveHeader& header, uint32_t bits)
{
    std::atomic_ref<uint32_t>(header.flags).fetch_or(bits, std::memory_order_release);
}

inline void clearHeaderFlags(WaveHeader& header, uint32_t bits)
{
    std::atomic_ref<uint32_t>(header.flags).fetch_and(~bits, std::memory_order_acq_rel);
}

} // namespace tinysong

#pragma once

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
// and written as an atomic word, afresh on every look. (The compiler's atomic built-ins are
// what std::atomic_ref is made of; the C++ library of the WebAssembly build, libc++ 14, has no
// std::atomic_ref.)
inline uint32_t loadHeaderFlags(WaveHeader& header)
{
    return __atomic_load_n(&header.flags, __ATOMIC_ACQUIRE);
}

inline void setHeaderFlags(WaveHeader& header, uint32_t bits)
{
    __atomic_fetch_or(&header.flags, bits, __ATOMIC_RELEASE);
}

inline void clearHeaderFlags(WaveHeader& header, uint32_t bits)
{
    __atomic_fetch_and(&header.flags, ~bits, __ATOMIC_ACQ_REL);
}

} // namespace tinysong

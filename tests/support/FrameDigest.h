#pragma once

#include "base/StereoFrame.h"

#include <cstddef>
#include <cstdint>

namespace tinysong {

// FNV-1a (64 bits) over the bytes given: the digest the bit-for-bit tests record, so that any
// change to how a sample or a piece of state is computed changes the value.
struct FrameDigest {
    uint64_t value = 1469598103934665603ull;
    void addBytes(const void* data, size_t bytes)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t k = 0; k < bytes; ++k)
            value = (value ^ p[k]) * 1099511628211ull;
    }
    void add(const StereoFrame* frames, size_t count) { addBytes(frames, count * sizeof(StereoFrame)); }
};

} // namespace tinysong

#pragma once

#include <cstdint>

namespace tinysong {

// A bounded cursor over the module image. The loader moves `position` freely, also before the
// start or past the end of the image; a read there copies nothing. Every multi-byte field is
// assembled from its little-endian bytes, never by laying a struct over the image.
struct ModuleReader {
    const uint8_t* image;
    int32_t size;
    int64_t position; // 64 bits, so that offset + skip arithmetic on forged values cannot wrap

    // Copies min(count, bytes left) bytes to destination, advances past them and returns how
    // many were copied: 0 when position lies outside the image. A read succeeds when it
    // returns the full count.
    int32_t read(void* destination, int32_t count);

    bool readI32(int32_t& value);
    bool readU16(uint16_t& value);

    // Bytes from position to the end of the image; 0 when position lies outside it.
    int64_t remaining() const;
    // The image bytes at position; only valid when remaining() is positive.
    const uint8_t* here() const { return image + position; }
};

} // namespace tinysong

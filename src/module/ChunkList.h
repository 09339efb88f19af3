#pragma once

#include "base/LittleEndian.h"

#include <cstdint>
#include <cstring>

namespace tinysong {

// Walks a custom image's chunk list from listOffset as the loader does: while a whole head of
// 8 bytes (tag, int32 size) lies before the image's last byte, "DONE" or a negative size ends
// the list, and every other chunk is handed to visit(tag, bodyPosition, bodySize) and passed
// over by its size. visit returns false to stop. The body may run past the image's end: the
// visitor reads it bounded. One walk for the loader (the master device's chunk) and the
// embedding interface (the S3M's rows), so both read the same list.
template <typename Visit> void walkChunks(const uint8_t* image, int64_t size, int64_t listOffset, Visit&& visit)
{
    int64_t position = listOffset;
    while (position >= 0 && position + 8 < size) {
        const uint8_t* head = image + position;
        const int32_t bodySize = loadI32(head + 4);
        if (std::memcmp(head, "DONE", 4) == 0 || bodySize < 0)
            return;
        position += 8;
        if (!visit(head, position, bodySize))
            return;
        position += bodySize;
    }
}

} // namespace tinysong

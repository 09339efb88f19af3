/*
 * Keeps every read of the module image inside its bounds. remaining() treats any position outside
 * the image as zero bytes left, read() copies at most that many, and the fixed-width readers
 * succeed only on a full copy.
 */
#include "module/ModuleReader.h"

#include "base/LittleEndian.h"

#include <cstring>

namespace tinysong {

int64_t ModuleReader::remaining() const
{
    // A negative position (from a forged offset) must not reach bytes before the image.
    if (position < 0 || position >= size)
        return 0;
    return size - position;
}

int32_t ModuleReader::read(void* destination, int32_t count)
{
    const int64_t left = remaining();
    // A count of zero or less, or a position outside the image, makes copied non-positive, so
    // nothing is copied and position stays put.
    const int32_t copied = count < left ? count : int32_t(left);
    if (copied <= 0)
        return 0;
    std::memcpy(destination, image + position, size_t(copied));
    position += copied;
    return copied;
}

bool ModuleReader::readI32(int32_t& value)
{
    uint8_t bytes[4];
    if (read(bytes, 4) != 4)
        return false;
    value = loadI32(bytes);
    return true;
}

bool ModuleReader::readU16(uint16_t& value)
{
    uint8_t bytes[2];
    if (read(bytes, 2) != 2)
        return false;
    value = loadU16(bytes);
    return true;
}

} // namespace tinysong

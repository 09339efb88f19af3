/*
 * Builds little-endian byte sequences in a growing vector. It can also overwrite bytes already
 * written: a caller reserves space with zeros and patches it once offsets are known.
 */
#include "writer/ByteWriter.h"

#include "base/LittleEndian.h"

#include <cstring>

namespace tinysong::writer {

void ByteWriter::u8(uint8_t v)
{
    bytes.push_back(v);
}

void ByteWriter::u16(uint16_t v)
{
    // The low byte comes first.
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
}

void ByteWriter::u32(uint32_t v)
{
    // Shifts of 0, 8, 16 and 24 write 0x12345678 as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8)
        u8(uint8_t(v >> shift));
}

void ByteWriter::f32(float v)
{
    // memcpy copies the float's bit pattern without breaking aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

void ByteWriter::tag(const char* fourCharacters)
{
    // Exactly four bytes are copied and no terminator, so the argument must hold at least four
    // characters.
    append(reinterpret_cast<const uint8_t*>(fourCharacters), 4);
}

void ByteWriter::append(const std::vector<uint8_t>& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void ByteWriter::append(const uint8_t* data, size_t count)
{
    bytes.insert(bytes.end(), data, data + count);
}

void ByteWriter::zeros(size_t count)
{
    bytes.resize(bytes.size() + count, 0);
}

void ByteWriter::alignTo(size_t boundary)
{
    // For example, size 37 with boundary 16 adds 11 zeros, reaching 48.
    while (bytes.size() % boundary != 0)
        bytes.push_back(0);
}

void ByteWriter::patchU8(size_t offset, uint8_t v)
{
    // at() throws std::out_of_range past the end, so a patch never grows the buffer.
    bytes.at(offset) = v;
}

void ByteWriter::patchU16(size_t offset, uint16_t v)
{
    // Calling at() on the last byte checks that both target bytes exist before anything is stored.
    // patchI32 does the same with offset + 3.
    storeU16(&bytes.at(offset + 1) - 1, v);
}

void ByteWriter::patchI32(size_t offset, int32_t v)
{
    storeI32(&bytes.at(offset + 3) - 3, v);
}

} // namespace tinysong::writer

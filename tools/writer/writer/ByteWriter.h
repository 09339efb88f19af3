#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tinysong::writer {

// A growing byte buffer with little-endian appends and in-place patches, the building block of
// every encoder here.
class ByteWriter {
public:
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size(); }
    void u8(uint8_t v);
    void u16(uint16_t v);
    void i16(int16_t v) { u16(uint16_t(v)); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(uint32_t(v)); }
    void f32(float v);
    void tag(const char* fourCharacters); // exactly four characters, no terminator written
    void append(const std::vector<uint8_t>& more);
    void append(const uint8_t* data, size_t count);
    void zeros(size_t count);
    // Pads with zeros up to the next multiple of boundary (16 for paragraph-aligned blocks).
    void alignTo(size_t boundary);

    void patchU8(size_t offset, uint8_t v);
    void patchU16(size_t offset, uint16_t v);
    void patchI32(size_t offset, int32_t v);
};

} // namespace tinysong::writer

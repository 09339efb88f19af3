#pragma once

#include "PackError.h"

#include <cstdint>
#include <span>
#include <string>

namespace tinysong::pack {

// Bounded little-endian reads over an input file. Every read names what it reads, so that a
// file cut short fails with a message that says where.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    {}

    size_t size() const { return bytes_.size(); }
    bool fits(size_t offset, size_t count) const { return offset <= bytes_.size() && count <= bytes_.size() - offset; }

    std::span<const uint8_t> span(size_t offset, size_t count, const std::string& what) const
    {
        if (!fits(offset, count))
            throw PackError(what + " lies beyond the end of the file (needs bytes " + std::to_string(offset) + ".." +
                            std::to_string(offset + count) + ", the file has " + std::to_string(bytes_.size()) + ")");
        return bytes_.subspan(offset, count);
    }
    uint8_t u8(size_t offset, const std::string& what) const { return span(offset, 1, what)[0]; }
    uint16_t u16(size_t offset, const std::string& what) const
    {
        auto p = span(offset, 2, what);
        return uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t u32(size_t offset, const std::string& what) const
    {
        auto p = span(offset, 4, what);
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }

private:
    std::span<const uint8_t> bytes_;
};

} // namespace tinysong::pack

#pragma once

#include <cstdint>

// Field access on image bytes. The image is read field by field, never by laying a struct
// over its bytes, so alignment and host byte order never matter.
namespace tinysong {

inline uint16_t loadU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline int16_t loadI16(const uint8_t* p)
{
    return int16_t(loadU16(p));
}
inline uint32_t loadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t loadI32(const uint8_t* p)
{
    return int32_t(loadU32(p));
}
inline float loadF32(const uint8_t* p)
{
    uint32_t bits = loadU32(p);
    float value;
    __builtin_memcpy(&value, &bits, 4);
    return value;
}

inline void storeU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void storeU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void storeI32(uint8_t* p, int32_t v)
{
    storeU32(p, uint32_t(v));
}
inline void storeF32(uint8_t* p, float v)
{
    uint32_t bits;
    __builtin_memcpy(&bits, &v, 4);
    storeU32(p, bits);
}

} // namespace tinysong

#pragma once

#include "base/LittleEndian.h"

#include <cstdint>
#include <cstring>

namespace tinysong {

constexpr int moduleHeaderSize = 96;
constexpr int paragraphSize = 16;
constexpr uint8_t defaultPanFlagPresent = 252;
constexpr uint16_t sampleFormatUnsigned = 2;
constexpr uint16_t songFlagAmigaLimits = 1 << 4;

// The speed and tempo a song starts at, from its header's initialSpeed and initialTempo: a
// speed of 0 gives 6 ticks per row, and a tempo below 33, which the player does not start at,
// gives 125 beats per minute. The player, its song facts and the packer's walks all start here,
// so a packed song's timing is worked out from the tempo it will really play at.
constexpr int startSpeed(int initialSpeed)
{
    return initialSpeed != 0 ? initialSpeed : 6;
}
constexpr int startTempo(int initialTempo)
{
    return initialTempo >= 33 ? initialTempo : 125;
}

// The 96-byte module header, kept as the bytes of the image (the Player holds a byte copy)
// with named little-endian accessors for the fields the system reads.
struct ModuleHeader {
    uint8_t bytes[moduleHeaderSize];

    uint16_t orderCount() const { return loadU16(bytes + 32); }
    void setOrderCount(uint16_t v) { storeU16(bytes + 32, v); }
    uint16_t instrumentCount() const { return loadU16(bytes + 34); }
    uint16_t patternCount() const { return loadU16(bytes + 36); }
    uint16_t songFlags() const { return loadU16(bytes + 38); }
    bool amigaLimits() const { return (songFlags() & songFlagAmigaLimits) != 0; }
    uint16_t sampleFormat() const { return loadU16(bytes + 42); }
    const uint8_t* magic() const { return bytes + 44; }
    bool hasMagic(const char* tag) const { return std::memcmp(bytes + 44, tag, 4) == 0; }
    // An image of the player's own format, by its magic: the song's customModule, which the
    // embedding interface reports as SongInfo::customImage. Only such images have a chunk list.
    bool customModule() const { return hasMagic("CRSM") || hasMagic("CREM"); }
    uint8_t initialGlobalVolume() const { return bytes[48]; }
    uint8_t initialSpeed() const { return bytes[49]; }
    uint8_t initialTempo() const { return bytes[50]; }
    uint8_t masterVolume() const { return bytes[51]; }
    void setMasterVolume(uint8_t v) { bytes[51] = v; }
    uint8_t defaultPanFlag() const { return bytes[53]; }
    int32_t chunkListOffset() const { return loadI32(bytes + 54); }
    uint8_t channelSetting(int channel) const { return bytes[64 + channel]; }
};

static_assert(sizeof(ModuleHeader) == moduleHeaderSize);

} // namespace tinysong

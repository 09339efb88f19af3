#pragma once

#include "base/LittleEndian.h"
#include "base/StereoFrame.h"

#include <cstdint>
#include <cstring>

namespace tinysong {

struct DeviceInstance;

constexpr int instrumentHeaderSize = 80;
constexpr int instrumentSlotCount = 101; // numbers 1..99 are used; 0 and 100 stay empty
constexpr int planeLead = 4096; // sample frame 0 sits at this index of each plane
constexpr int planeTail = 4096; // zeros and copies after the last frame of each plane

enum InstrumentType : uint8_t { instrumentSample = 1, instrumentDevice = 8, instrumentGenerated = 9 };
enum SamplePack : uint8_t { packImaAdpcm = 5, packPartialStream = 6, packDeltaPcm = 7 };
enum InstrumentFlag : uint8_t {
    flagLooped = 1 << 0,
    flagStereo = 1 << 1,
    flagSixteenBit = 1 << 2,
    flagSoftAttack = 1 << 4,
    flagKeepVoice = 1 << 7,
};

// The 80-byte instrument header as stored in the image, with named accessors. The loader and
// the sample preparation update length, loop points and the loop bit in place.
struct InstrumentHeader {
    uint8_t bytes[instrumentHeaderSize];

    uint8_t type() const { return bytes[0]; }
    uint32_t dataParagraph() const { return (uint32_t(bytes[13]) << 16) | loadU16(bytes + 14); }
    int32_t length() const { return loadI32(bytes + 16); }
    void setLength(int32_t v) { storeI32(bytes + 16, v); }
    int32_t loopBegin() const { return loadI32(bytes + 20); }
    void setLoopBegin(int32_t v) { storeI32(bytes + 20, v); }
    int32_t loopEnd() const { return loadI32(bytes + 24); }
    void setLoopEnd(int32_t v) { storeI32(bytes + 24, v); }
    uint8_t volume() const { return bytes[28]; }
    uint8_t pack() const { return bytes[30]; }
    uint8_t flags() const { return bytes[31]; }
    void setFlags(uint8_t v) { bytes[31] = v; }
    uint32_t c2Speed() const { return loadU32(bytes + 32); }
    int32_t deviceChunkOffset() const { return loadI32(bytes + 40); }
    bool hasMagic(const char* tag) const { return std::memcmp(bytes + 76, tag, 4) == 0; }
};

static_assert(sizeof(InstrumentHeader) == instrumentHeaderSize);

// One instrument slot of the Player: its header, then what the load produced from it.
struct Instrument {
    InstrumentHeader header;
    StereoFrame* decodedFrames; // null: no sample data
    float* leftPlane; // length + 8192 floats; one allocation holds both planes
    float* rightPlane;
    DeviceInstance* device;
};

} // namespace tinysong

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tinysong::writer {

// The fields of the 96-byte module header (name, S3M marker bytes and reserved bytes aside).
struct ModuleHeaderFields {
    std::string songName;
    uint16_t orderCount = 0;
    uint16_t instrumentCount = 0;
    uint16_t patternCount = 0;
    uint16_t songFlags = 0;
    uint16_t trackerVersion = 0x1320;
    uint16_t sampleFormat = 2; // 2: delta PCM is unsigned (encode it with unsignedFormat set)
    std::string magic = "CRSM";
    uint8_t initialGlobalVolume = 64;
    uint8_t initialSpeed = 6;
    uint8_t initialTempo = 125;
    uint8_t masterVolume = 176;
    uint8_t defaultPanFlag = 0;
    int32_t chunkListOffset = 0;
    std::array<uint8_t, 32> channelSettings{};
};

std::array<uint8_t, 96> encodeModuleHeader(const ModuleHeaderFields& fields);

// The fields of the 80-byte instrument header.
struct InstrumentFields {
    uint8_t type = 1;
    std::string fileName;
    uint32_t dataParagraph = 0; // 24 bits
    int32_t length = 0;
    int32_t loopBegin = 0;
    int32_t loopEnd = 0;
    uint8_t volume = 64;
    uint8_t pack = 7;
    uint8_t flags = 0;
    int32_t c2Speed = 8363;
    int32_t deviceChunkOffset = 0;
    std::string sampleName;
    std::string magic = "SCRS";
};

std::array<uint8_t, 80> encodeInstrumentHeader(const InstrumentFields& fields);

// Header fields for the three kinds of instrument.
InstrumentFields sampleInstrument(uint8_t pack, int32_t length, uint8_t flags = 0, int32_t c2Speed = 8363);
InstrumentFields deviceInstrument(); // type 8, "CRSI"
InstrumentFields generatedInstrument(); // type 9, "CRSS"

enum class ModuleVariant { stream, crem, plain };

struct InstrumentEntry {
    InstrumentFields header;
    // Type 1: the encoded sample data, placed on a paragraph and pointed to by dataParagraph.
    // Types 8 and 9: the DeviceChunk, pointed to by deviceChunkOffset.
    std::vector<uint8_t> data;
    bool placeData = true; // false: keep header.dataParagraph / deviceChunkOffset as given
};

struct ModuleLayout {
    ModuleVariant variant = ModuleVariant::stream;
    // orderCount, instrumentCount, magic and chunkListOffset are filled in by the builder,
    // except where the overrides below say otherwise. patternCount is kept for stream images
    // and set to patternPointers.size() otherwise.
    ModuleHeaderFields header;
    std::vector<uint8_t> orders; // plain and "CREM" images
    bool padOddOrderList = true; // store a 255 pad byte after an odd order list
    std::vector<uint16_t> patternPointers; // plain and "CREM" images; stored, never followed
    std::vector<uint8_t> patternStream; // stream images; empty: pattern-stream pointer 0
    std::optional<std::array<uint8_t, 32>> panTable; // sets defaultPanFlag 252 when present
    // instruments[i] is instrument i + 1; std::nullopt: pointer 0.
    std::vector<std::optional<InstrumentEntry>> instruments;
    // Custom images: the chunk list bytes (see ChunkWriter.h), placed at the end of the image.
    std::optional<std::vector<uint8_t>> chunkList;
    std::optional<uint16_t> orderCountOverride;
    std::optional<uint16_t> instrumentCountOverride;
};

// Lays out a whole image: header, order list, instrument pointers, pattern pointers, pan table,
// instrument headers on paragraphs, the pattern stream, sample data and device chunks, then the
// chunk list. Throws std::invalid_argument when a block cannot be addressed by its pointer.
std::vector<uint8_t> buildModuleImage(const ModuleLayout& layout);

} // namespace tinysong::writer

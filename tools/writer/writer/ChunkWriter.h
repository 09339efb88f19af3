#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tinysong::writer {

// A DeviceChunk: int32 skip, int32 paramSize, max(skip, 0) filler bytes, then the parameters.
std::vector<uint8_t> encodeDeviceChunk(const std::vector<uint8_t>& params, int32_t skip = 0);

// The same with a stored paramSize of your choosing (tests of odd chunks): the bytes that
// follow are exactly `following`, whatever paramSize says.
std::vector<uint8_t> encodeDeviceChunkRaw(int32_t skip, int32_t paramSize, const std::vector<uint8_t>& following);

struct Chunk {
    std::string tag; // four characters: "CODE", "DONE" or any other tag
    std::vector<uint8_t> body;
    std::optional<int32_t> storedSize = std::nullopt; // stored instead of body.size() when set (tests of odd lists)
};

// A chunk list: each chunk's head (tag, int32 size) and body; a "DONE" head of size 0 is
// appended when appendDone is set.
std::vector<uint8_t> encodeChunkList(const std::vector<Chunk>& chunks, bool appendDone = true);

// The chunk list of an image with a master device: one "CODE" chunk holding the device chunk,
// then "DONE".
std::vector<uint8_t> masterDeviceChunkList(const std::vector<uint8_t>& params = {});

} // namespace tinysong::writer

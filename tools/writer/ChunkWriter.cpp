/*
 * Encodes chunk lists in which each chunk is a four-character tag, an int32 size and a body,
 * optionally closed by "DONE" with size 0. A device chunk body begins with a skip and a parameter
 * size, followed by that many zero bytes and then the parameters. masterDeviceChunkList wraps a
 * parameter block as a single CODE chunk.
 */
#include "writer/ChunkWriter.h"

#include "writer/ByteWriter.h"

#include <stdexcept>

namespace tinysong::writer {

std::vector<uint8_t> encodeDeviceChunk(const std::vector<uint8_t>& params, int32_t skip)
{
    ByteWriter filler;
    // A negative skip is still stored in the header but adds no padding. Skip 4 with 3 parameter
    // bytes gives the header (4, 3) followed by 7 bytes.
    filler.zeros(skip > 0 ? size_t(skip) : 0);
    filler.append(params);
    return encodeDeviceChunkRaw(skip, int32_t(params.size()), filler.bytes);
}

std::vector<uint8_t> encodeDeviceChunkRaw(int32_t skip, int32_t paramSize, const std::vector<uint8_t>& following)
{
    ByteWriter out;
    out.i32(skip);
    out.i32(paramSize);
    out.append(following);
    return out.bytes;
}

std::vector<uint8_t> encodeChunkList(const std::vector<Chunk>& chunks, bool appendDone)
{
    ByteWriter out;
    for (const Chunk& chunk : chunks) {
        if (chunk.tag.size() != 4)
            throw std::invalid_argument("chunk tags have four characters");
        out.tag(chunk.tag.c_str());
        // storedSize lets the recorded size differ from the body's real length; without it, the
        // body's length is stored.
        out.i32(chunk.storedSize ? *chunk.storedSize : int32_t(chunk.body.size()));
        out.append(chunk.body);
    }
    if (appendDone) {
        out.tag("DONE");
        out.i32(0);
    }
    return out.bytes;
}

std::vector<uint8_t> masterDeviceChunkList(const std::vector<uint8_t>& params)
{
    return encodeChunkList({Chunk{"CODE", encodeDeviceChunk(params), std::nullopt}});
}

} // namespace tinysong::writer

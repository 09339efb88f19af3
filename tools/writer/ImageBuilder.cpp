/*
 * Lays out an S3M-style module image in this order: a 96-byte header, the order list, 16-bit
 * instrument and pattern pointers, an optional pan table, then paragraph-aligned instrument
 * headers, the pattern stream, instrument data and a chunk list. buildModuleImage first reserves
 * zeroed space for every header. It patches pointers as each block's offset becomes known and
 * fills the instrument headers after their data is placed. The module header is written last,
 * since it needs the final counts and the chunk list offset. The variant selects the magic and
 * decides which counts come from the layout.
 */
#include "writer/ImageBuilder.h"

#include "base/LittleEndian.h"
#include "writer/ByteWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tinysong::writer {

namespace {

// Pointers count 16-byte paragraphs, not bytes.
constexpr size_t paragraph = 16;

void putText(uint8_t* destination, size_t width, const std::string& text)
{
    // Copies at most width bytes with no terminator. Shorter text leaves the rest of the field at
    // the zero it had in the zero-initialised arrays the callers pass.
    std::memcpy(destination, text.data(), std::min(width, text.size()));
}

void putMagic(uint8_t* destination, const std::string& magic)
{
    if (magic.size() != 4)
        throw std::invalid_argument("magics have four characters");
    std::memcpy(destination, magic.data(), 4);
}

uint16_t paragraphPointer(size_t offset, const char* what)
{
    // Offset 0x1230 gives pointer 0x123. An offset that is not a multiple of 16, or lies at 1 MiB
    // (0x10000 paragraphs) or beyond, throws.
    if (offset % paragraph != 0 || offset / paragraph > 0xFFFF)
        throw std::invalid_argument(std::string(what) + " lies beyond the reach of a 16-bit paragraph pointer");
    return uint16_t(offset / paragraph);
}

std::string magicFor(const ModuleLayout& layout)
{
    switch (layout.variant) {
    case ModuleVariant::stream:
        return "CRSM";
    case ModuleVariant::crem:
        return "CREM";
    case ModuleVariant::plain:
        break;
    }
    // A plain image keeps the caller's magic unless that magic is a custom-variant one, which is
    // replaced by SCRM.
    const std::string& given = layout.header.magic;
    return (given == "CRSM" || given == "CREM") ? "SCRM" : given;
}

} // namespace

std::array<uint8_t, 96> encodeModuleHeader(const ModuleHeaderFields& fields)
{
    // Brace initialisation zero-fills every byte not written below, such as bytes 30, 31 and 52.
    std::array<uint8_t, 96> bytes{};
    uint8_t* b = bytes.data();
    putText(b, 28, fields.songName);
    b[28] = 0x1A; // S3M marker and file type, ignored by the player
    b[29] = 16;
    storeU16(b + 32, fields.orderCount);
    storeU16(b + 34, fields.instrumentCount);
    storeU16(b + 36, fields.patternCount);
    storeU16(b + 38, fields.songFlags);
    storeU16(b + 40, fields.trackerVersion);
    storeU16(b + 42, fields.sampleFormat);
    putMagic(b + 44, fields.magic);
    b[48] = fields.initialGlobalVolume;
    b[49] = fields.initialSpeed;
    b[50] = fields.initialTempo;
    b[51] = fields.masterVolume;
    b[53] = fields.defaultPanFlag;
    storeI32(b + 54, fields.chunkListOffset);
    std::copy(fields.channelSettings.begin(), fields.channelSettings.end(), b + 64);
    return bytes;
}

std::array<uint8_t, 80> encodeInstrumentHeader(const InstrumentFields& fields)
{
    // The 24-bit pointer is split into a high byte at 13 and the low 16 bits at 14. For example,
    // 0x012345 stores 0x01 and then 0x2345.
    if (fields.dataParagraph > 0xFFFFFF)
        throw std::invalid_argument("sample data lies beyond the reach of a 24-bit paragraph pointer");
    std::array<uint8_t, 80> bytes{};
    uint8_t* b = bytes.data();
    b[0] = fields.type;
    putText(b + 1, 12, fields.fileName);
    b[13] = uint8_t(fields.dataParagraph >> 16);
    storeU16(b + 14, uint16_t(fields.dataParagraph));
    storeI32(b + 16, fields.length);
    storeI32(b + 20, fields.loopBegin);
    storeI32(b + 24, fields.loopEnd);
    b[28] = fields.volume;
    b[30] = fields.pack;
    b[31] = fields.flags;
    storeI32(b + 32, fields.c2Speed);
    storeI32(b + 40, fields.deviceChunkOffset);
    putText(b + 48, 28, fields.sampleName);
    putMagic(b + 76, fields.magic);
    return bytes;
}

InstrumentFields sampleInstrument(uint8_t pack, int32_t length, uint8_t flags, int32_t c2Speed)
{
    InstrumentFields fields;
    fields.type = 1;
    fields.pack = pack;
    fields.length = length;
    fields.flags = flags;
    fields.c2Speed = c2Speed;
    fields.magic = "SCRS";
    return fields;
}

InstrumentFields deviceInstrument()
{
    InstrumentFields fields;
    fields.type = 8;
    fields.pack = 0;
    fields.magic = "CRSI";
    return fields;
}

InstrumentFields generatedInstrument()
{
    InstrumentFields fields;
    fields.type = 9;
    fields.pack = 0;
    fields.flags = 2; // stereo, as the pad generator writes two channels
    fields.c2Speed = 44100;
    fields.magic = "CRSS";
    return fields;
}

std::vector<uint8_t> buildModuleImage(const ModuleLayout& layout)
{
    // In the stream variant the orders and patterns live in the pattern stream. Any non-plain
    // variant may carry a chunk list.
    const bool stream = layout.variant == ModuleVariant::stream;
    const bool custom = layout.variant != ModuleVariant::plain;
    ModuleHeaderFields header = layout.header;
    header.magic = magicFor(layout);
    header.instrumentCount =
        layout.instrumentCountOverride ? *layout.instrumentCountOverride : uint16_t(layout.instruments.size());
    // No order list is written for a stream, so its count comes from the header fields unless
    // overridden.
    if (stream)
        header.orderCount = layout.orderCountOverride ? *layout.orderCountOverride : header.orderCount;
    else
        header.orderCount = layout.orderCountOverride ? *layout.orderCountOverride : uint16_t(layout.orders.size());
    if (!stream)
        header.patternCount = uint16_t(layout.patternPointers.size());
    // In S3M, 252 marks that a pan table follows the pointers.
    if (layout.panTable)
        header.defaultPanFlag = 252;

    ByteWriter out;
    // Space for the module header is reserved now and filled at the end.
    out.zeros(96);
    if (!stream) {
        out.append(layout.orders);
        // Padding an odd order count with 255 makes 96 + orders even, so the 16-bit pointers that
        // follow start on an even offset.
        if ((header.orderCount & 1) && layout.padOddOrderList)
            out.u8(255);
    }
    // Slots of null instruments keep pointer 0.
    const size_t instrumentPointers = out.size();
    out.zeros(2 * layout.instruments.size());
    const size_t patternPointers = out.size();
    if (stream) {
        // A stream has one pattern pointer, which stays 0 unless it is patched below.
        out.u16(0);
    } else {
        for (uint16_t pointer : layout.patternPointers)
            out.u16(pointer);
    }
    if (layout.panTable)
        out.append(layout.panTable->data(), layout.panTable->size());

    // Instrument headers first: their 16-bit pointers reach only the first megabyte.
    out.alignTo(paragraph);
    std::vector<size_t> headerOffsets(layout.instruments.size(), 0);
    // Each header takes 80 bytes, which is 5 paragraphs, so after a single alignment every
    // following header also starts on a paragraph. The offsets are kept so the headers can be
    // filled once their data offsets are known.
    for (size_t i = 0; i < layout.instruments.size(); ++i) {
        if (!layout.instruments[i])
            continue;
        headerOffsets[i] = out.size();
        out.patchU16(instrumentPointers + 2 * i, paragraphPointer(out.size(), "an instrument header"));
        out.zeros(80);
    }

    // The stream is placed after the headers so that the headers stay within the range of their
    // 16-bit pointers.
    if (stream && !layout.patternStream.empty()) {
        out.alignTo(paragraph);
        out.patchU16(patternPointers, paragraphPointer(out.size(), "the pattern stream"));
        out.append(layout.patternStream);
    }

    for (size_t i = 0; i < layout.instruments.size(); ++i) {
        if (!layout.instruments[i])
            continue;
        const InstrumentEntry& instrument = *layout.instruments[i];
        InstrumentFields fields = instrument.header;
        // Without placed data, the header's data pointer and chunk offset stay as the caller set
        // them.
        if (instrument.placeData && !instrument.data.empty()) {
            out.alignTo(paragraph);
            // Type 1 stores a paragraph pointer (data at 0x4A0 gives 0x4A). Other types store the
            // byte offset in deviceChunkOffset.
            if (fields.type == 1)
                fields.dataParagraph = uint32_t(out.size() / paragraph);
            else
                fields.deviceChunkOffset = int32_t(out.size());
            out.append(instrument.data);
        }
        const std::array<uint8_t, 80> bytes = encodeInstrumentHeader(fields);
        std::copy(bytes.begin(), bytes.end(), out.bytes.begin() + std::ptrdiff_t(headerOffsets[i]));
    }

    // A plain image ignores layout.chunkList and keeps the header's chunkListOffset.
    if (custom && layout.chunkList) {
        header.chunkListOffset = int32_t(out.size());
        out.append(*layout.chunkList);
    }

    const std::array<uint8_t, 96> headerBytes = encodeModuleHeader(header);
    std::copy(headerBytes.begin(), headerBytes.end(), out.bytes.begin());
    return out.bytes;
}

} // namespace tinysong::writer

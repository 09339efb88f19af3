/*
 * Builds a human-readable report of a loaded song: its header fields, order list, used channels,
 * pattern stream and master device, then one table row per instrument. Most of it comes from the
 * decoded SongData. For what the song does not keep, it goes back to the raw image: the stream's
 * event count and how many image bytes a sample or device chunk occupies. Those byte counts follow
 * the layouts the loader reads and are cut at the image's end.
 */
#include "module/ModuleInfo.h"

#include "module/DeltaPcm.h"
#include "module/ModuleReader.h"
#include "module/SongData.h"

#include <cstdio>
#include <string>

namespace tinysong {

namespace {

std::string format(const char* pattern, auto... values)
{
    // snprintf cuts any output longer than 255 characters, so every piece stays within the buffer.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

std::string magicText(const uint8_t* bytes)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += (bytes[i] >= 32 && bytes[i] < 127) ? char(bytes[i]) : '.';
    return text;
}

std::string variantText(const ModuleHeader& header)
{
    if (header.hasMagic("CRSM"))
        return "stream image (\"CRSM\"): patterns from the pattern stream, implicit order list";
    if (header.hasMagic("CREM"))
        return "\"CREM\" image: stored order list, empty patterns";
    // Any magic other than CRSM and CREM, SCRM included, is reported as a plain image.
    return "plain image (magic \"" + magicText(header.magic()) + "\"): delta PCM samples only, no chunk list";
}

std::string orderText(uint8_t order)
{
    if (order == orderSkip)
        return "skip";
    if (order == orderEnd)
        return "end";
    return std::to_string(order);
}

// A fresh reader bounded by size reads the int32 at offset. ok reports whether the read succeeded,
// and value stays 0 unless the read sets it.
int32_t readI32At(const uint8_t* image, int32_t size, int64_t offset, bool& ok)
{
    ModuleReader reader{image, size, offset};
    int32_t value = 0;
    ok = reader.readI32(value);
    return value;
}

// Image bytes of the DeviceChunk at offset: its head, skip and parameters, within the image.
int64_t deviceChunkBytes(const uint8_t* image, int32_t size, int64_t offset)
{
    bool ok = false;
    const int32_t skip = readI32At(image, size, offset, ok);
    if (!ok)
        return 0;
    const int32_t paramSize = readI32At(image, size, offset + 4, ok);
    if (!ok)
        return 0;
    // This is the layout readDeviceChunk reads: skip and parameter size, then skip bytes, then the
    // parameters, with negative fields adding nothing. Example: skip 4 and 100 parameter bytes
    // give 112, or 50 when only 50 bytes remain after offset.
    const int64_t bytes = 8 + (skip > 0 ? skip : 0) + (paramSize > 0 ? paramSize : 0);
    return std::min<int64_t>(bytes, size - offset);
}

// Image bytes a type-1 sample's data takes, as the loader reads them (clipped to the image).
int64_t sampleBytes(const SongData& song, const Instrument& instrument, const uint8_t* image, int32_t size)
{
    const InstrumentHeader& header = instrument.header;
    // The header stores the data offset in paragraphs.
    const int64_t d = int64_t(header.dataParagraph()) * paragraphSize;
    const int64_t available = d < size ? size - d : 0;
    const int channels = (header.flags() & flagStereo) ? 2 : 1;
    // An instrument left without frames counts no bytes, whatever its header says.
    if (instrument.decodedFrames == nullptr)
        return 0;
    switch (header.pack()) {
    case packDeltaPcm:
        return std::min(deltaPcmByteCount(instrument), available);
    case packImaAdpcm:
        // The block is counted in full, because decodeImaAdpcm decodes only when all of it fits.
        return ((int64_t(header.length()) + 1) / 2 + 2) * channels;
    case packPartialStream: {
        // Only a song with customModule set counts partial-stream bytes.
        if (!song.customModule)
            return 0;
        int64_t used = 0;
        // Each channel is an int32 count followed by that many bytes, so counts of 10 and 6 in
        // stereo take 4 + 10 + 4 + 6 = 24 bytes. An unreadable count ends the walk.
        for (int channel = 0; channel < channels; ++channel) {
            bool ok = false;
            const int32_t count = readI32At(image, size, d + used, ok);
            if (!ok)
                break;
            used += 4 + (count > 0 ? count : 0);
        }
        return std::min(used, available);
    }
    default:
        return 0;
    }
}

std::string flagsText(uint8_t flags)
{
    std::string text;
    // Words are joined with commas, and a header with none of these flags shows '-'.
    auto add = [&text](const char* word) { text += text.empty() ? word : std::string(",") + word; };
    if (flags & flagLooped)
        add("looped");
    if (flags & flagStereo)
        add("stereo");
    if (flags & flagSixteenBit)
        add("16-bit");
    if (flags & flagSoftAttack)
        add("soft-attack");
    if (flags & flagKeepVoice)
        add("keep-voice");
    return text.empty() ? "-" : text;
}

// How a sample instrument's frames are stored.
std::string sampleEncoding(const InstrumentHeader& header)
{
    switch (header.pack()) {
    case packDeltaPcm:
        return (header.flags() & flagSixteenBit) ? "delta PCM 16" : "delta PCM 8";
    case packImaAdpcm:
        return "IMA ADPCM";
    case packPartialStream:
        return "partials";
    default:
        // Any other pack is shown by its number.
        return format("pack %d", header.pack());
    }
}

// An encoding's name, marked when the instrument ended up without frames.
std::string encodingText(std::string encoding, const Instrument& instrument)
{
    if (instrument.decodedFrames == nullptr)
        encoding += " (no data)";
    return encoding;
}

// The columns of an instrument's line that depend on what kind of instrument it is.
struct InstrumentKind {
    std::string kind;
    std::string encoding = "-";
    int64_t bytes = 0;
    std::string slot = "-";
};

InstrumentKind instrumentKind(const SongData& song, int number, const uint8_t* image, int32_t size)
{
    const Instrument& instrument = song.instruments[number];
    const InstrumentHeader& header = instrument.header;
    // An instrument is classed only when both its magic and its type match. Device instruments
    // leave the encoding column at '-', generated ones show "device", and both report their slot
    // number and chunk size.
    if (header.hasMagic("SCRS") && header.type() == instrumentSample)
        return {.kind = "sample",
                .encoding = encodingText(sampleEncoding(header), instrument),
                .bytes = sampleBytes(song, instrument, image, size)};
    if (header.hasMagic("CRSI") && header.type() == instrumentDevice)
        return {.kind = "device",
                .bytes = deviceChunkBytes(image, size, header.deviceChunkOffset()),
                .slot = std::to_string(number)};
    if (header.hasMagic("CRSS") && header.type() == instrumentGenerated)
        return {.kind = "generated",
                .encoding = encodingText("device", instrument),
                .bytes = deviceChunkBytes(image, size, header.deviceChunkOffset()),
                .slot = std::to_string(number)};
    // Any other nonzero type is shown with its number and the four bytes at offset 76 of the
    // header.
    if (header.type() != 0)
        return {.kind = format("none (type %d, \"%s\")", header.type(), magicText(header.bytes + 76).c_str())};
    return {.kind = "none"};
}

std::string instrumentLine(const SongData& song, int number, const uint8_t* image, int32_t size)
{
    const InstrumentHeader& header = song.instruments[number].header;
    const InstrumentKind columns = instrumentKind(song, number, image, size);
    const std::string loop =
        (header.flags() & flagLooped) ? format("%d..%d", header.loopBegin(), header.loopEnd() - 1) : std::string("-");
    return format("  %3d  %-10s %-20s %9d  %-15s %7u  %-32s %7lld  %s\n", number, columns.kind.c_str(),
                  columns.encoding.c_str(), header.length(), loop.c_str(), header.c2Speed(),
                  flagsText(header.flags()).c_str(), static_cast<long long>(columns.bytes), columns.slot.c_str());
}

} // namespace

std::string describeModule(const SongData& song, const uint8_t* image, int32_t size)
{
    const ModuleHeader& header = song.header;
    std::string text;
    // The name is the header's first 28 bytes, cut at the first NUL; without a NUL all 28 are
    // kept.
    std::string name(reinterpret_cast<const char*>(header.bytes), 28);
    name = name.substr(0, name.find('\0'));
    text += "name: " + name + "\n";
    text += "variant: " + variantText(header) + "\n";
    text += format("image: %d bytes\n", size);
    // Bit 7 of the master volume selects stereo, and the low seven bits are the volume.
    text += format("speed %d, tempo %d, global volume %d, master volume %d, %s\n", header.initialSpeed(),
                   header.initialTempo(), header.initialGlobalVolume(), header.masterVolume() & 0x7F,
                   (header.masterVolume() & 0x80) ? "stereo" : "mono");
    if (header.amigaLimits())
        text += "amiga period limits\n";

    text += format("orders (%d):", header.orderCount());
    // The listing stops at orderListSize even when the header claims more orders.
    for (int k = 0; k < header.orderCount() && k < orderListSize; ++k) {
        text += ' ';
        text += orderText(song.orders[k]);
    }
    text += "\n";

    const bool panTable = header.defaultPanFlag() == defaultPanFlagPresent;
    text += format("channels (pan table %s):\n", panTable ? "present" : "absent");
    for (int channel = 0; channel < patternChannelCount; ++channel) {
        const uint8_t setting = header.channelSetting(channel);
        // Setting 255 hides a channel unless a pan table is present and the channel's pan byte has
        // bit 0x20 set.
        if (setting == 255 && !(panTable && (song.channelPan[channel] & 0x20)))
            continue; // unused channel
        text += format("  %2d  setting %3d  %-8s  pan %3d%s\n", channel, setting,
                       channelEnabled(song, channel) ? "enabled" : "disabled", initialPan(song, channel),
                       channelMuted(song, channel) ? "  muted" : "");
    }

    if (header.hasMagic("CRSM")) {
        // The stream pointer sits right after the instrument pointer table, which takes two bytes
        // per instrument.
        ModuleReader reader{image, size, moduleHeaderSize + 2 * int64_t(header.instrumentCount())};
        uint16_t pointer = 0;
        bool ok = false;
        const int32_t events =
            reader.readU16(pointer) && pointer != 0 ? readI32At(image, size, int64_t(pointer) * paragraphSize, ok) : 0;
        text += ok ? format("pattern stream: %d events at offset %d\n", events, pointer * paragraphSize)
                   : std::string("pattern stream: none\n");
    }

    const DeviceInstance* master = song.masterDevice;
    text +=
        std::string("master device: ") + (master != nullptr && master->player != nullptr ? "attached" : "none") + "\n";

    text += format("instruments (%d):\n", header.instrumentCount());
    text += "   no  kind       encoding                frames  loop            c2Speed  flags                          "
            "    bytes  device\n";
    int emptySlots = 0;
    // Instruments are numbered from 1, and the listing is capped at instrumentSlotCount.
    for (int number = 1; number <= header.instrumentCount() && number < instrumentSlotCount; ++number) {
        const Instrument& instrument = song.instruments[number];
        // A slot counts as empty when its header has type 0 and no device is attached.
        if (instrument.header.type() == 0 && instrument.device == nullptr) {
            ++emptySlots; // a zero pointer or a type-0 header: no instrument
            continue;
        }
        text += instrumentLine(song, number, image, size);
    }
    if (emptySlots > 0)
        text += format("  (%d slots without an instrument)\n", emptySlots);
    return text;
}

} // namespace tinysong

/*
 * Turns the bytes of an S3M file into an S3mSong, reading every structure through a ByteReader
 * that checks each offset against the file. readS3m checks the size and the magic, copies the
 * 96-byte header, then walks the order list, the instrument and pattern parapointers and the
 * optional pan table in the order they follow the header. Each instrument pointer leads to
 * readInstrument, which hands PCM samples to readSampleData under one LoadBudget shared by all
 * instruments of the song. Only patterns that the order list names go through readPattern.
 * Oddities the player could pass over become warnings in diagnostics; anything else throws
 * PackError.
 */
#include "S3mReader.h"

#include "ByteReader.h"

#include "base/Instrument.h"
#include "module/FileKind.h"
#include "module/LoadBudget.h"

#include <cstring>
#include <set>
#include <string>

namespace tinysong::pack {
namespace {

// Reads a NUL-padded name field. It stops at the first 0 byte, or at the end of the span when
// there is none, and shows each byte outside 32..126 as '?', so a name never carries control bytes
// into a message.
std::string fixedString(std::span<const uint8_t> bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        if (byte == 0)
            break;
        text.push_back(byte >= 32 && byte < 127 ? char(byte) : '?');
    }
    return text;
}

// Names the format of a file that is not an S3M, so the user learns what they gave us.
std::string describeForeignFile(std::span<const uint8_t> file)
{
    // True when magic's bytes sit at offset at. The size test comes first, so a short file is
    // never read past its end: "CRSM" at 44 needs at least 48 bytes.
    auto startsWith = [&](const char* magic, size_t at = 0) {
        size_t n = std::strlen(magic);
        return file.size() >= at + n && std::memcmp(file.data() + at, magic, n) == 0;
    };
    if (startsWith("IMPM"))
        return "it is an Impulse Tracker module (magic \"IMPM\")";
    // Tested at 44, where an S3M keeps "SCRM", so a module image given back to the packer is named
    // as one instead of as an unknown format.
    if (startsWith("CRSM", 44) || startsWith("CREM", 44))
        return "it is already a tinysong module image";
    // When fileKindName gives no name (null), the message falls back to the missing magic.
    if (const char* kind = fileKindName(recogniseFile(file.data(), file.size())))
        return std::string("it is ") + kind;
    return "the \"SCRM\" magic is missing at offset 44";
}

// Unpacks one packed pattern at offset into 64 rows of 32 cells, and reports in bytesUsed how many
// bytes the pattern spans in the file.
void readPattern(const ByteReader& reader, size_t offset, int number, S3mPattern& pattern, int64_t& bytesUsed)
{
    const std::string where = "pattern " + std::to_string(number);
    uint16_t declared = reader.u16(offset, where + "'s length word");
    // The length counts the word itself. Some files end a pattern's packed data before row 64;
    // the rows after it are empty, and the bytes after it (the next pattern, sample data) are
    // never read as rows. A cell that would run past the end is not read either.
    const size_t end = offset + declared;
    size_t at = offset + 2;
    int row = 0;
    // Every row starts empty, so rows after an early end keep the "none" values.
    pattern.rows.assign(s3mRowsPerPattern, {});
    while (row < s3mRowsPerPattern && at < end) {
        // at is still inside the declared length but past the file, so the length word claims more
        // bytes than the file holds.
        if (at >= reader.size())
            throw PackError(where + " is cut short: its data ends at row " + std::to_string(row) +
                            " with the end of the file");
        uint8_t what = reader.u8(at, where);
        // A 0 byte ends the current row.
        if (what == 0) {
            ++at;
            ++row;
            continue;
        }
        // The cell's size follows from its mask byte: 1 for the mask itself, 2 for note and
        // instrument (bit 5), 1 for volume (bit 6) and 2 for command and info (bit 7). For what =
        // 0xE3 (channel 3, all three columns) that is 1 + 2 + 1 + 2 = 6 bytes.
        const size_t cellBytes = 1 + ((what & 32) ? 2 : 0) + ((what & 64) ? 1 : 0) + ((what & 128) ? 2 : 0);
        // This ends the whole pattern, not just the row: every row from here on stays empty.
        if (at + cellBytes > end)
            break;
        ++at;
        // One bounds check per cell; the row is named only when the file ends inside the cell.
        const uint8_t* bytes =
            reader.fits(at, cellBytes - 1)
                ? reader.span(at, cellBytes - 1, where).data()
                : reader.span(at, cellBytes - 1, where + " (row " + std::to_string(row) + ")").data();
        at += cellBytes - 1;
        // The low 5 bits name the channel (0..31), which always lies inside the 32-cell row. A
        // later cell for the same channel in the same row overwrites the earlier one.
        S3mCell& cell = pattern.rows[row][what & 31];
        if (what & 32) {
            cell.note = *bytes++;
            cell.instrument = *bytes++;
        }
        if (what & 64)
            cell.volume = *bytes++;
        if (what & 128) {
            cell.command = bytes[0];
            cell.info = bytes[1];
        }
    }
    pattern.present = true;
    // When the declared length is 2 or more, at never passes end, so this is the declared length.
    // For a length word of 0 or 1 the loop never runs, and the word's own 2 bytes are counted.
    bytesUsed = int64_t(std::max<size_t>(at - offset, size_t(declared)));
}

// Decodes an instrument's sample bytes into signed values, one vector per channel, and records how
// many bytes the file stored. Stereo data holds the whole left channel first, then the whole right
// one.
void readSampleData(const ByteReader& reader, const S3mSong& song, int number, S3mInstrument& instrument,
                    size_t dataOffset, uint32_t length, LoadBudget& budget)
{
    const std::string where = "instrument " + std::to_string(number) + " (\"" + instrument.name + "\")";
    const bool stereo = instrument.flags & 2;
    const bool sixteenBit = instrument.flags & 4;
    const uint64_t channels = stereo ? 2 : 1;
    const uint64_t width = sixteenBit ? 2 : 1;
    // Computed in 64 bits: a length near 4 G frames of 16-bit stereo data is about 16 GB and must
    // not wrap before the bounds test.
    const uint64_t byteCount = uint64_t(length) * channels * width;
    // The min keeps the size_t cast from cutting the count short where size_t is narrower than 64
    // bits. The second test refuses any count larger than the whole file.
    if (!reader.fits(dataOffset, size_t(std::min<uint64_t>(byteCount, SIZE_MAX))) || byteCount > reader.size())
        throw PackError(where + ": its sample data (" + std::to_string(byteCount) + " bytes at offset " +
                        std::to_string(dataOffset) + ") lies beyond the end of the file (" +
                        std::to_string(reader.size()) + " bytes); the file is truncated or corrupt");
    // Charged as the player would take it, before it is decoded: instruments may share one
    // sample, and a small file must not make the packer (or the player) decode it a hundred
    // times.
    if (!budget.chargeMemory(sampleMemoryBytes(length)))
        throw PackError(where + ": the song's samples, this one included, would take more than the " +
                        std::to_string(loadMemoryBudget >> 20) + " MiB of sample memory tinysong allows a song");
    auto bytes = reader.span(dataOffset, size_t(byteCount), where + "'s sample data");
    // Only a word of 1 means signed data. readS3m has already turned every other word into 2, so
    // all other samples are read as unsigned.
    const bool isUnsigned = song.sampleFormat != 1;

    S3mSampleData& data = instrument.sample;
    data.bits = sixteenBit ? 16 : 8;
    auto readChannel = [&](std::vector<int16_t>& values, size_t start) {
        values.resize(length);
        for (uint32_t i = 0; i < length; ++i) {
            if (sixteenBit) {
                // The 16-bit values are little-endian. Flipping the top bit turns an unsigned
                // value into its signed equal: 0x8000 becomes 0, and in the same way 0x80 becomes
                // 0 for 8-bit data.
                uint16_t raw = uint16_t(bytes[start + 2 * i] | (bytes[start + 2 * i + 1] << 8));
                values[i] = int16_t(isUnsigned ? uint16_t(raw ^ 0x8000) : raw);
            } else {
                uint8_t raw = bytes[start + i];
                values[i] = int8_t(isUnsigned ? uint8_t(raw ^ 0x80) : raw);
            }
        }
    };
    readChannel(data.left, 0);
    // The right channel starts length × width bytes in: 1000 frames of 16-bit stereo put it at
    // byte 2000.
    if (stereo)
        readChannel(data.right, size_t(uint64_t(length) * width));
    instrument.storedBytes = int64_t(byteCount);
}

// Reads the 80-byte header of instrument number (counted from 1) at offset. The raw header and
// both names are kept for every type; only a type-1 PCM sample goes on to have its data and loop
// read.
void readInstrument(const ByteReader& reader, S3mSong& song, int number, size_t offset, Diagnostics& diagnostics,
                    LoadBudget& budget)
{
    S3mInstrument& instrument = song.instruments[number - 1];
    auto header = reader.span(offset, s3mInstrumentHeaderSize, "the header of instrument " + std::to_string(number));
    std::memcpy(instrument.header.data(), header.data(), s3mInstrumentHeaderSize);
    instrument.hasHeader = true;
    instrument.name = fixedString(header.subspan(48, 28));
    instrument.fileName = fixedString(header.subspan(1, 12));
    const std::string where = "instrument " + std::to_string(number) + " (\"" + instrument.name + "\")";
    // Type 0 is an empty slot; types 2..7 keep only their header and the adlib kind.
    uint8_t type = header[0];
    if (type == 0)
        return;
    if (type >= 2 && type <= 7) {
        instrument.kind = S3mInstrumentKind::adlib;
        return;
    }
    if (type != 1) {
        instrument.kind = S3mInstrumentKind::unknown;
        diagnostics.warn(where + " has the unknown type " + std::to_string(type) + "; it stays silent");
        return;
    }
    instrument.kind = S3mInstrumentKind::sample;

    auto u32At = [&](int at) {
        return uint32_t(header[at]) | (uint32_t(header[at + 1]) << 8) | (uint32_t(header[at + 2]) << 16) |
               (uint32_t(header[at + 3]) << 24);
    };
    // The data's parapointer spans three bytes: byte 13 is the high byte, then bytes 14 and 15
    // hold the low 16 bits. Bytes 0x01, 0x34, 0x12 give 0x11234 paragraphs, that is offset
    // 0x112340.
    uint32_t paragraph = (uint32_t(header[13]) << 16) | header[14] | (uint32_t(header[15]) << 8);
    uint32_t length = u32At(16);
    uint32_t loopBegin = u32At(20);
    uint32_t loopEnd = u32At(24);
    instrument.volume = header[28];
    instrument.pack = header[30];
    instrument.flags = header[31];
    instrument.c2Speed = u32At(32);

    // A zero-length sample keeps its header and kind but has no data, and its loop stays off.
    if (length == 0)
        return;
    if (std::memcmp(header.data() + 76, "SCRS", 4) != 0)
        diagnostics.warn(where + " is a sample without the \"SCRS\" magic; read as a sample all the same");
    // Only bits 0..2 (loop, stereo, 16-bit) have a meaning here. The other bits are reported and
    // then cleared before readSampleData reads bits 1 and 2.
    if (instrument.flags & ~7u)
        diagnostics.warn(where + " has flag bits " + std::to_string(instrument.flags & ~7u) +
                         " that S3M does not define; ignored (soft attack is set in the pack configuration)");
    instrument.flags &= 7;
    // A packed sample returns before readSampleData, so it is never decoded or charged to the
    // budget.
    if (instrument.pack != 0) {
        diagnostics.warn(where + " is stored packed (DP30ADPCM), which no tracker plays; it stays silent");
        return;
    }
    readSampleData(reader, song, number, instrument, size_t(paragraph) * 16, length, budget);

    // Loop points as a tracker plays them: an end past the sample is the sample's end, and a
    // loop that holds no frame is no loop.
    uint32_t end = std::min(loopEnd, length);
    instrument.looped = (instrument.flags & 1) && loopBegin < end;
    if ((instrument.flags & 1) && !instrument.looped)
        diagnostics.warn(where + " has an empty loop (" + std::to_string(loopBegin) + ".." + std::to_string(loopEnd) +
                         " in " + std::to_string(length) + " frames); played without loop");
    if (instrument.looped) {
        instrument.loopBegin = int32_t(loopBegin);
        instrument.loopEnd = int32_t(end);
    }
}

} // namespace

bool isS3mModule(std::span<const uint8_t> file)
{
    return isScreamTrackerModule(file.data(), file.size());
}

S3mSong readS3m(std::span<const uint8_t> file, Diagnostics& diagnostics, const LoadLimits& limits)
{
    // Tested before the magic, so an oversized file of any kind is refused by its size.
    if (file.size() > s3mMaxFileSize)
        throw PackError("the file has " + std::to_string(file.size()) + " bytes; an S3M song has at most " +
                        std::to_string(s3mMaxFileSize >> 20) + " MiB");
    // 48 bytes are the fewest that hold the magic at 44..47.
    if (file.size() < 48 || std::memcmp(file.data() + 44, "SCRM", 4) != 0)
        throw PackError("not an S3M file: " + describeForeignFile(file));
    ByteReader reader(file);
    S3mSong song;
    song.fileSize = int64_t(file.size());
    // A file that has the magic but is shorter than 96 bytes fails here, bounded like every other
    // read.
    auto header = reader.span(0, s3mHeaderSize, "the S3M header");
    std::memcpy(song.header.data(), header.data(), s3mHeaderSize);
    song.title = fixedString(header.subspan(0, 28));

    uint16_t orderCount = reader.u16(32, "the header");
    uint16_t instrumentCount = reader.u16(34, "the header");
    uint16_t patternCount = reader.u16(36, "the header");
    song.songFlags = reader.u16(38, "the header");
    song.trackerVersion = reader.u16(40, "the header");
    song.sampleFormat = reader.u16(42, "the header");
    // From here on the word is always 1 or 2, which is all readSampleData tells apart.
    if (song.sampleFormat != 1 && song.sampleFormat != 2) {
        diagnostics.warn("the header's sample format word is " + std::to_string(song.sampleFormat) +
                         "; samples are read as unsigned, as Scream Tracker 3 saves them");
        song.sampleFormat = 2;
    }
    song.globalVolume = header[48];
    song.initialSpeed = header[49];
    song.initialTempo = header[50];
    song.masterVolume = header[51];
    std::memcpy(song.channelSettings.data(), header.data() + 64, s3mChannelCount);

    if (orderCount > s3mMaxOrders)
        throw PackError("the song has " + std::to_string(orderCount) + " orders; the format holds at most " +
                        std::to_string(s3mMaxOrders));
    if (instrumentCount > 99)
        throw PackError("the song has " + std::to_string(instrumentCount) +
                        " instruments; S3M and the module image hold at most 99");

    // The order list, the instrument pointers, the pattern pointers and the pan table follow the
    // header back to back in that order. at moves through them, so a table cut short by the end of
    // the file fails under its own name.
    size_t at = s3mHeaderSize;
    auto orders = reader.span(at, orderCount, "the order list");
    song.orders.assign(orders.begin(), orders.end());
    at += orderCount;
    std::vector<uint16_t> instrumentPointers(instrumentCount);
    for (auto& pointer : instrumentPointers) {
        pointer = reader.u16(at, "the instrument pointers");
        at += 2;
    }
    std::vector<uint16_t> patternPointers(patternCount);
    for (auto& pointer : patternPointers) {
        pointer = reader.u16(at, "the pattern pointers");
        at += 2;
    }
    // A value of 252 in header byte 53 means a 32-byte pan table follows the pattern pointers;
    // with any other value no table is read.
    song.hasPanTable = header[53] == 252;
    if (song.hasPanTable) {
        auto pans = reader.span(at, s3mChannelCount, "the default pan table");
        std::memcpy(song.panTable.data(), pans.data(), s3mChannelCount);
        at += s3mChannelCount;
    }
    song.headerBytes = int64_t(at);

    song.instruments.resize(instrumentCount);
    // One budget for all instruments, so the limit applies to the whole song's sample memory, not
    // to each sample.
    LoadBudget budget(int64_t(file.size()), limits);
    for (int i = 0; i < instrumentCount; ++i) {
        // A pointer of 0 leaves the instrument with kind none and hasHeader false. Other pointers
        // count 16-byte paragraphs, so a header lies at most 65535 × 16 bytes into the file.
        if (instrumentPointers[i] != 0)
            readInstrument(reader, song, i + 1, size_t(instrumentPointers[i]) * 16, diagnostics, budget);
    }

    // The set holds the patterns the orders name. It leaves out +++ and --- (254 and 255) and
    // numbers at or past the pattern count, so a pattern used by several orders is read only once.
    std::set<int> used;
    for (uint8_t order : song.orders)
        if (order < s3mOrderSkip && order < patternCount)
            used.insert(order);
    song.patterns.resize(patternCount);
    for (int p = 0; p < patternCount; ++p) {
        if (patternPointers[p] == 0)
            continue;
        size_t offset = size_t(patternPointers[p]) * 16;
        int64_t bytes = 0;
        // For an unused pattern only its length word is read, and only when it lies inside the
        // file; otherwise the pattern adds 0 bytes to the size report.
        if (used.count(p)) {
            readPattern(reader, offset, p, song.patterns[p], bytes);
        } else if (reader.fits(offset, 2)) {
            bytes = reader.u16(offset, "a pattern length");
        }
        song.patternBytes += bytes;
    }
    return song;
}

// Runs readS3m with the default LoadLimits and puts name before the message of any PackError it
// throws.
S3mSong readS3mNamed(std::span<const uint8_t> file, const std::string& name, Diagnostics& diagnostics)
{
    return rewordErrors<PackError>([&] { return readS3m(file, diagnostics); },
                                   [&](const PackError& error) { return name + ": " + error.what(); });
}

} // namespace tinysong::pack

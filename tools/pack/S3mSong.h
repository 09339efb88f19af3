#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// An S3M song as Scream Tracker 3 saved it, read into plain values: nothing here knows about
// the module image. The reader normalises only what the file format itself leaves open (signed
// or unsigned sample data); every musical value keeps its S3M meaning.
namespace tinysong::pack {

constexpr int s3mHeaderSize = 96;
constexpr int s3mInstrumentHeaderSize = 80;
constexpr int s3mChannelCount = 32;
constexpr int s3mRowsPerPattern = 64;
constexpr int s3mMaxOrders = 256;

constexpr uint8_t s3mOrderSkip = 254; // "+++": passed over
constexpr uint8_t s3mOrderEnd = 255; // "---": end of the song
constexpr uint8_t s3mNoteNone = 255;
constexpr uint8_t s3mNoteCut = 254; // "^^"
constexpr uint8_t s3mVolumeNone = 255;

// Command letters as S3M numbers them: 1 = A ... 26 = Z.
constexpr uint8_t commandLetter(char letter)
{
    return uint8_t(letter - 'A' + 1);
}

// One cell as the packed pattern stored it. Absent columns hold the "none" values; command 0 is
// no command.
struct S3mCell {
    uint8_t note = s3mNoteNone;
    uint8_t instrument = 0;
    uint8_t volume = s3mVolumeNone;
    uint8_t command = 0;
    uint8_t info = 0;

    bool operator==(const S3mCell&) const = default;
    bool empty() const { return *this == S3mCell{}; }
};

static_assert(sizeof(S3mCell) == 5, "a row of cells is compared as bytes");

inline constexpr std::array<S3mCell, s3mChannelCount> emptyS3mRow{};

// A row with nothing in it: most rows of most songs, which the packer's per-row loops pass
// over without looking at each cell.
inline bool rowIsEmpty(const std::array<S3mCell, s3mChannelCount>& row)
{
    return std::memcmp(row.data(), emptyS3mRow.data(), sizeof row) == 0;
}

struct S3mPattern {
    bool present = false; // false: parapointer 0, or no order plays it; plays as 64 empty rows
    // 64 rows of 32 cells when present, none otherwise: a header may declare 65,535 patterns
    // in 131 KB of pointers, and 10 KB of cells for each would be 670 MB.
    std::vector<std::array<S3mCell, s3mChannelCount>> rows;
};

// Sample values of one instrument, always signed: 8-bit values in -128..127, 16-bit values in
// -32768..32767, one vector per channel.
struct S3mSampleData {
    int bits = 8;
    std::vector<int16_t> left;
    std::vector<int16_t> right; // empty for a mono sample
    bool stereo() const { return !right.empty(); }
    int32_t length() const { return int32_t(left.size()); }
};

enum class S3mInstrumentKind { none, sample, adlib, unknown };

struct S3mInstrument {
    S3mInstrumentKind kind = S3mInstrumentKind::none;
    bool hasHeader = false; // the file stores a header for it (its pointer is not 0)
    std::array<uint8_t, s3mInstrumentHeaderSize> header{}; // the 80 bytes as stored
    std::string name;
    std::string fileName; // the DOS file name of the sample (12 bytes in the header)
    uint8_t volume = 0;
    uint8_t flags = 0; // bit 0 loop, bit 1 stereo, bit 2 16-bit
    uint8_t pack = 0; // 0 raw PCM; 1 DP30ADPCM, which we cannot read
    bool looped = false;
    int32_t loopBegin = 0;
    int32_t loopEnd = 0;
    uint32_t c2Speed = 0;
    S3mSampleData sample; // empty when the instrument has no sample data
    int64_t storedBytes = 0; // sample bytes in the file, for the size report
};

struct S3mSong {
    std::array<uint8_t, s3mHeaderSize> header{}; // the 96 bytes as stored
    std::string title;
    uint16_t songFlags = 0;
    uint16_t trackerVersion = 0;
    uint16_t sampleFormat = 2; // 1 signed, 2 unsigned, as the file said
    uint8_t globalVolume = 64;
    uint8_t initialSpeed = 6;
    uint8_t initialTempo = 125;
    uint8_t masterVolume = 48;
    std::array<uint8_t, s3mChannelCount> channelSettings{};
    bool hasPanTable = false;
    std::array<uint8_t, s3mChannelCount> panTable{};
    std::vector<uint8_t> orders;
    std::vector<S3mInstrument> instruments; // index 0 is instrument 1
    std::vector<S3mPattern> patterns;

    // What the input spends on each part, for the size report.
    int64_t fileSize = 0;
    int64_t headerBytes = 0; // header, orders, parapointers and pan table
    int64_t patternBytes = 0; // packed patterns with their length words

    bool channelEnabled(int channel) const { return channelSettings[channel] < 128; }
};

} // namespace tinysong::pack

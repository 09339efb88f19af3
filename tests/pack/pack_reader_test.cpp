/*
 * Tests readS3m against S3M files built by S3mFixture: header fields, the order list, pattern
 * cells, sample data in both sample formats, and loop bounds. Bad or truncated files must raise a
 * PackError whose message names the problem; readError collects that message and turns a
 * successful read into an empty string. Some cases patch the built bytes directly through the
 * pointer table that follows the orders at offset 96. Those pointers are little-endian counts of
 * 16-byte paragraphs. The last test also packs the song it reads and fails on any warning.
 */
#include "SharedModules.h"
#include "pack/PackS3mBuilder.h"

#include "FileIo.h"
#include "ImageAssembler.h"
#include "S3mReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace tinysong::pack;
using namespace tinysong::pack::testing;

namespace {

// One file covers the header, orders with a skip and an end, cells in the first and last row and
// channel, an 8-bit mono sample at both extremes of its range, a looped 16-bit stereo sample, and
// a pan table.
S3mFixture twoSampleSong()
{
    S3mFixture fixture;
    fixture.orders = {0, 254, 1, 255};
    fixture.patterns = {FixturePattern{}, FixturePattern{}};
    fixture.patterns[0]->set(0, 0, noteCell(4, 0, 1, 40)).set(5, 3, commandCell('D', 0x0F));
    fixture.patterns[1]->set(63, 31, S3mCell{s3mNoteCut, 0, s3mVolumeNone, commandLetter('O'), 2});
    FixtureSample eight;
    eight.left = {0, 1, -1, 127, -128};
    FixtureSample sixteen;
    sixteen.name = "stereo16";
    sixteen.bits = 16;
    sixteen.left = {0, 32767, -32768};
    sixteen.right = {1, -2, 3};
    sixteen.looped = true;
    sixteen.loopBegin = 1;
    sixteen.loopEnd = 9; // past the end: the sample's end
    fixture.instruments = {eight, sixteen};
    // The table is value-initialised, so every entry but the first is zero.
    fixture.panTable = std::array<uint8_t, 32>{};
    (*fixture.panTable)[0] = 0x23;
    return fixture;
}

// Only PackError is caught. An empty result means the read succeeded; its diagnostics are
// discarded.
std::string readError(const std::vector<uint8_t>& file)
{
    Diagnostics diagnostics;
    try {
        readS3m(file, diagnostics);
    } catch (const PackError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(PackReader, readsHeaderOrdersCellsAndSamplesOfEitherSignedness)
{
    // Sample formats 1 and 2 store samples with different signedness; either way, the decoded
    // values must match the fixture.
    for (uint16_t format : {uint16_t(1), uint16_t(2)}) {
        S3mFixture fixture = twoSampleSong();
        fixture.sampleFormat = format;
        Diagnostics diagnostics;
        S3mSong song = readS3m(fixture.build(), diagnostics);
        EXPECT_EQ(song.title, "fixture");
        EXPECT_EQ(song.orders, (std::vector<uint8_t>{0, 254, 1, 255}));
        EXPECT_EQ(song.sampleFormat, format);
        ASSERT_TRUE(song.hasPanTable);
        EXPECT_EQ(song.panTable[0], 0x23);
        EXPECT_EQ(song.patterns[0].rows[0][0], noteCell(4, 0, 1, 40));
        EXPECT_EQ(song.patterns[0].rows[5][3], commandCell('D', 0x0F));
        EXPECT_EQ(song.patterns[1].rows[63][31].note, s3mNoteCut);
        EXPECT_TRUE(song.patterns[0].rows[1][0].empty());

        const S3mInstrument& eight = song.instruments[0];
        EXPECT_EQ(eight.sample.bits, 8);
        EXPECT_EQ(eight.sample.left, (std::vector<int16_t>{0, 1, -1, 127, -128}));
        EXPECT_FALSE(eight.sample.stereo());
        const S3mInstrument& sixteen = song.instruments[1];
        EXPECT_EQ(sixteen.name, "stereo16");
        EXPECT_EQ(sixteen.sample.left, (std::vector<int16_t>{0, 32767, -32768}));
        EXPECT_EQ(sixteen.sample.right, (std::vector<int16_t>{1, -2, 3}));
        EXPECT_TRUE(sixteen.looped);
        EXPECT_EQ(sixteen.loopBegin, 1);
        // The fixture's loop end of 9 is clamped to the sample's three frames.
        EXPECT_EQ(sixteen.loopEnd, 3);
    }
}

TEST(PackReader, emptyLoopIsNoLoopWithAWarning)
{
    S3mFixture fixture;
    FixtureSample sample;
    sample.left = {1, 2, 3, 4};
    sample.looped = true;
    // A loop from 3 to 3 covers no frames, so the reader turns looping off and warns exactly once.
    sample.loopBegin = 3;
    sample.loopEnd = 3;
    fixture.instruments = {sample};
    Diagnostics diagnostics;
    S3mSong song = readS3m(fixture.build(), diagnostics);
    EXPECT_FALSE(song.instruments[0].looped);
    ASSERT_EQ(diagnostics.warnings.size(), 1u);
    EXPECT_NE(diagnostics.warnings[0].find("empty loop"), std::string::npos);
}

TEST(PackReader, everyTruncationOfAValidFileIsAClearError)
{
    // The fixture ends with sample data, so every prefix misses something the song needs.
    std::vector<uint8_t> file = twoSampleSong().build();
    // Every prefix is tried, from 0 bytes up to one byte short of the whole file; each must give a
    // message, and the whole file must give none.
    for (size_t size = 0; size < file.size(); ++size) {
        std::vector<uint8_t> prefix(file.begin(), file.begin() + long(size));
        std::string message = readError(prefix);
        EXPECT_FALSE(message.empty()) << "prefix of " << size << " bytes was accepted";
    }
    EXPECT_EQ(readError(file), "");
}

TEST(PackReader, badFilesNameWhatIsWrong)
{
    struct Case {
        const char* label;
        std::vector<uint8_t> file;
        const char* expected;
    };
    // Only the magic at offset 0 is set; the other bytes of the 200 stay zero.
    std::vector<uint8_t> it(200, 0);
    std::memcpy(it.data(), "IMPM", 4);
    std::vector<uint8_t> alreadyPacked(200, 0);
    // Offset 44 is where an S3M header keeps its magic, so the reader meets this tag where it
    // would expect that magic.
    std::memcpy(alreadyPacked.data() + 44, "CRSM", 4);

    S3mFixture manyOrders;
    manyOrders.orders.assign(257, 0);
    S3mFixture manyInstruments;
    manyInstruments.instruments.resize(100);
    // With four orders, the instrument pointers start at 96 + 4.
    std::vector<uint8_t> pointerOutside = twoSampleSong().build();
    pointerOutside[96 + 4] = 0xFF; // instrument 1's pointer far past the end
    pointerOutside[96 + 5] = 0xFF;
    std::vector<uint8_t> sampleOutside = twoSampleSong().build();
    // The paragraph pointer times 16 gives the instrument header's byte offset. Bytes 16 and 19 of
    // that header are the low and high bytes of the sample length.
    size_t header = size_t(sampleOutside[96 + 4] | (sampleOutside[96 + 5] << 8)) * 16;
    sampleOutside[header + 16] = 0xFF; // a length far beyond the file
    sampleOutside[header + 19] = 0x7F;

    // Each expected text only has to appear somewhere in the message, so messages may say more.
    const Case cases[] = {
        {"empty", {}, "not an S3M file"},
        {"IT file", it, "Impulse Tracker"},
        {"packed image", alreadyPacked, "already a tinysong module image"},
        {"257 orders", manyOrders.build(), "257 orders"},
        {"100 instruments", manyInstruments.build(), "100 instruments"},
        {"instrument header outside", pointerOutside, "header of instrument 1"},
        {"sample data outside", sampleOutside, "beyond the end of the file"},
    };
    for (const Case& c : cases) {
        std::string message = readError(c.file);
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.label << ": " << message;
    }
}

TEST(PackReader, theImpulseTrackerFileInDisguiseIsRejected)
{
    // Needs the shared module collection and is skipped when it is absent.
    SKIP_WITHOUT_SHARED_MODULES();
    std::vector<uint8_t> file =
        readWholeFile(tinysong::testing::sharedModules + "/defgsus-TRASH1-STILLE-is-IT.s3m", s3mMaxFileSize);
    // Although the file name ends in .s3m, the message must name the IMPM magic the reader found.
    EXPECT_NE(readError(file).find("Impulse Tracker module (magic \"IMPM\")"), std::string::npos);
}

TEST(PackReader, patternsNoOrderNamesAreNotParsed)
{
    S3mFixture fixture;
    fixture.orders = {1, 255};
    fixture.patterns = {FixturePattern{}, FixturePattern{}};
    std::vector<uint8_t> file = fixture.build();
    // Cut pattern 0's data short by pointing it at the last two bytes of the file: unused, so
    // it does not matter.
    size_t pointer = 96 + fixture.orders.size();
    // The paragraph holding the file's last two bytes, written little-endian below.
    uint16_t last = uint16_t((file.size() - 2) / 16);
    file[pointer] = uint8_t(last);
    file[pointer + 1] = uint8_t(last >> 8);
    Diagnostics diagnostics;
    S3mSong song = readS3m(file, diagnostics);
    // No order names pattern 0, so its bad pointer is never followed and the pattern reads as
    // absent, while pattern 1 is parsed normally.
    EXPECT_FALSE(song.patterns[0].present);
    EXPECT_TRUE(song.patterns[1].present);
}

// Packed data that ends before row 64 within the pattern's declared length: the rows after it
// are empty, and what follows in the file (here bytes that would read as cells with command
// byte 119, instrument 200 and volume 90) is never parsed as rows, so nothing is warned about.
TEST(PackReader, rowsAfterThePatternsDeclaredDataAreEmpty)
{
    const std::vector<uint8_t> cellLikeBytes = {0xF7, 0x41, 200, 90, 119, 5, 0, 0xE1, 0x32, 150, 80, 119, 9, 0};
    struct Case {
        const char* name;
        int lengthCut; // bytes taken off the declared length
        int emptyFrom; // the first row that must read empty
    };
    const Case cases[] = {
        {"data ends after row 61", 0, 62},
        {"data ends inside row 61's cell", 2, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S3mFixture fixture;
        FixturePattern pattern;
        pattern.set(0, 0, noteCell(4, 0, 1, 40)).set(30, 5, commandCell('T', 0x80)).set(61, 2, noteCell(5, 2, 1));
        // Only rows 0..61 are written, so with no cut, rows 62 onward must read empty.
        pattern.storedRows = 62;
        pattern.bytesAfter = cellLikeBytes;
        fixture.patterns = {pattern};
        FixtureSample sample;
        sample.left = {0, 20, 40, 20};
        fixture.instruments = {sample};
        std::vector<uint8_t> file = fixture.build();
        // Pattern pointers come after the orders and the two-byte instrument pointers.
        const size_t pointerAt = 96 + fixture.orders.size() + 2 * fixture.instruments.size();
        const size_t patternAt = size_t(file[pointerAt] | file[pointerAt + 1] << 8) * 16;
        // The first two bytes at the pattern's offset are its declared data length. Cutting 2
        // bytes drops the end of row 61's cell, and since that cell is the row's only one, the
        // whole row reads empty.
        const uint16_t length = uint16_t(file[patternAt] | file[patternAt + 1] << 8) - uint16_t(c.lengthCut);
        file[patternAt] = uint8_t(length);
        file[patternAt + 1] = uint8_t(length >> 8);

        Diagnostics diagnostics;
        const S3mSong song = readS3m(file, diagnostics);
        ASSERT_TRUE(song.patterns[0].present);
        for (int row = 0; row < 64; ++row)
            for (int channel = 0; channel < 32; ++channel) {
                const S3mCell expected = row < c.emptyFrom ? pattern.rows[row][channel] : S3mCell{};
                const S3mCell& got = song.patterns[0].rows[row][channel];
                // ASSERT stops at the first wrong cell, so one bad row does not flood the output.
                ASSERT_TRUE(got.note == expected.note && got.instrument == expected.instrument &&
                            got.volume == expected.volume && got.command == expected.command &&
                            got.info == expected.info)
                    << "row " << row << " channel " << channel;
            }
        // The same diagnostics serve both the read and the pack, so a warning from either fails
        // the case.
        packSong(song, PackConfig{}, diagnostics);
        for (const std::string& warning : diagnostics.warnings)
            ADD_FAILURE() << warning;
    }
}

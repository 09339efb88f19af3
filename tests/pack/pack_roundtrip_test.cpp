/*
 * Packs small S3M songs built in memory and checks what comes back, either from an image loaded
 * straight into a Player by loadedImage or from the tinysong library playing it. Each test builds
 * an S3mFixture whose build() yields S3M bytes. readS3m parses those bytes, and packSong turns the
 * song and a PackConfig into a PackResult holding the image, the converted patterns, the layout
 * and a size report. One Diagnostics collects the warnings of both steps, and warningsWith
 * searches them. Songs or settings that cannot be packed throw PackError. Most tests share
 * songWithEverything, so changing one of its cells can move expectations in several tests.
 */
#include "pack/PackImageTest.h"
#include "pack/PackS3mBuilder.h"

#include "ImageAssembler.h"
#include "S3mReader.h"
#include "SampleEncoder.h"

#include "base/LittleEndian.h"
#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using namespace tinysong;
using namespace tinysong::pack;
using namespace tinysong::pack::testing;

namespace {

// Orders 0, +++, 1, 0, end. Pattern 0 breaks at row 20 to row 32 of the next pattern, so the
// image holds slots: 0 (rows 0..20), skip, 1 (rows 32..63), 0 again (rows 0..20).
S3mFixture songWithEverything()
{
    // Only the two patterns listed exist, and set places each cell by row first, then channel.
    S3mFixture f;
    f.orders = {0, 254, 1, 0, 255};
    f.patterns = {FixturePattern{}, FixturePattern{}};
    FixturePattern& p0 = *f.patterns[0];
    // S3mCell takes note, instrument, volume, command and info. The note byte holds the octave in
    // its high nibble and the semitone in its low one.
    p0.set(0, 0, S3mCell{0x40, 1, 40, commandLetter('A'), 3}); // C-4, speed 3 from the first row
    p0.set(0, 1, noteCell(5, 11, 2)); // B-5
    p0.set(1, 0, commandCell('D', 0x0F)); // dropped with its info
    p0.set(1, 2, commandCell('O', 0x10));
    p0.set(2, 3, commandCell('Q', 0x83));
    p0.set(3, 4, commandCell('T', 0x96));
    p0.set(4, 5, commandCell('V', 0x50));
    p0.set(6, 0, S3mCell{s3mNoteCut, 0, s3mVolumeNone, 0, 0});
    p0.set(7, 0, S3mCell{0x4C, 1, s3mVolumeNone, 0, 0}); // semitone 12: no note
    // Its note 0x30 still converts, to 3 × 12 + 0 = 36, while the image carries instrument 100 in
    // place of 120.
    p0.set(7, 1, S3mCell{0x30, 120, s3mVolumeNone, 0, 0}); // instrument 120: none such
    p0.set(7, 2, S3mCell{s3mNoteNone, 0, 70, 0, 0}); // volume 70: limited to 64
    p0.set(8, 6, commandCell('A', 3)); // the speed it already has: silent
    p0.set(9, 6, commandCell('A', 4)); // a speed change: dropped, reported
    p0.set(10, 20, noteCell(4, 0, 1)); // disabled channel
    // This break's info reads as two decimal digits, 3 and 2, so play goes on at row 32 of the
    // next played pattern. The cell stays in the image as command 3 with info 0x32, and rows
    // 21..63 of this pattern are left out of slot 0.
    p0.set(20, 7, commandCell('C', 0x32));
    p0.set(30, 0, noteCell(4, 0, 1)); // after the break: never played
    FixturePattern& p1 = *f.patterns[1];
    p1.set(31, 0, noteCell(4, 0, 2)); // before the entry row: never played
    // 6 × 12 + 1 = 73 in the image, with the explicit volume 64 kept.
    p1.set(32, 1, noteCell(6, 1, 1, 64));
    // This is the last row of the entry pattern, 1 × 12 + 0 = 12. It is reached because slot 2
    // runs rows 32..63.
    p1.set(63, 7, noteCell(1, 0, 2));

    // An eight-bit mono sample of 100 frames whose values stay within ±100. The image stores only
    // the 60 frames up to the loop end, each decoding to value / 128.
    FixtureSample eight;
    eight.name = "eight";
    for (int i = 0; i < 100; ++i)
        eight.left.push_back(int16_t(std::lround(100 * std::sin(i * 0.3))));
    eight.looped = true;
    eight.loopBegin = 10;
    eight.loopEnd = 60; // frames 60..99 never play
    eight.volume = 50;
    eight.c2Speed = 22050;
    // A 16-bit sample with both sides filled, which the image marks stereo and 16-bit. The right
    // side falls by 300 a frame, to -18900 at frame 63, so the two sides differ and stay inside
    // int16.
    FixtureSample sixteen;
    sixteen.name = "sixteen";
    sixteen.bits = 16;
    for (int i = 0; i < 64; ++i) {
        sixteen.left.push_back(int16_t(std::lround(20000 * std::sin(i * 0.05))));
        sixteen.right.push_back(int16_t(-300 * i));
    }
    f.instruments = {eight, sixteen};
    // Pan entries start at zero. The image takes 0x63 with bit 6 cleared, giving 0x23, and keeps
    // 0x2F unchanged.
    f.panTable = std::array<uint8_t, 32>{};
    (*f.panTable)[0] = 0x63; // bit 6 means "muted" in an image: not taken over
    (*f.panTable)[1] = 0x2F;
    f.globalVolume = 48;
    f.initialTempo = 140;
    f.masterVolume = 0x30; // mono
    return f;
}

// Reads the fixture's bytes and packs them with one Diagnostics, so reader and packer warnings
// land together. A PackError from packing reaches the caller, which the error tests rely on.
PackResult packFixture(const S3mFixture& fixture, const PackConfig& config, Diagnostics& diagnostics)
{
    S3mSong song = readS3m(fixture.build(), diagnostics);
    return packSong(song, config, diagnostics);
}

// The pattern argument is the image slot, which is the position in play order, not the S3M pattern
// number.
const PatternCell& cellOf(const Player& player, int pattern, int row, int channel)
{
    return patternRow(player, pattern, row)[channel];
}

// Compares every byte of PatternCell, so note, instrument, volume, command and info must all
// match.
bool sameCell(const PatternCell& a, const PatternCell& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Returns the first warning that contains text, or an empty string. A missing warning therefore
// fails both the != "" checks and the find checks.
std::string warningsWith(const Diagnostics& diagnostics, const std::string& text)
{
    for (const std::string& warning : diagnostics.warnings)
        if (warning.find(text) != std::string::npos)
            return warning;
    return "";
}

} // namespace

// Without the row grid: row for row as the S3M has them.
TEST(PackRoundTrip, patternsDecodeToTheConvertedCellsInPlayOrder)
{
    Diagnostics diagnostics;
    PackConfig rowForRow;
    // Row for row: image rows match S3M rows one to one, so slot cells can be compared with the
    // converted patterns.
    rowForRow.bake = false;
    PackResult result = packFixture(songWithEverything(), rowForRow, diagnostics);
    Player& player = loadedImage(result.image);

    EXPECT_EQ(player.header.orderCount(), 4);
    // The S3M orders {0, 254, 1, 0, 255} become {0, 254, 2, 3, 255}. Each played slot gets its own
    // image pattern, numbered by its position, so pattern 0 played twice is stored twice. The skip
    // and end markers keep their values.
    const uint8_t expectedOrders[] = {0, 254, 2, 3, 255};
    EXPECT_EQ(std::memcmp(player.orders, expectedOrders, sizeof expectedOrders), 0);
    // Every cell of the four slots is what the conversion produced.
    for (int slot = 0; slot < 4; ++slot)
        for (int row = 0; row < 64; ++row)
            for (int channel = 0; channel < 32; ++channel)
                ASSERT_TRUE(
                    sameCell(cellOf(player, slot, row, channel), result.patterns.patterns[slot].at(row, channel)))
                    << "slot " << slot << " row " << row << " channel " << channel;

    struct Case {
        int slot, row, channel;
        PatternCell cell;
    };
    // Commands keep their S3M numbers, the letter's place counted from A = 1: O is 15, Q 17, T 20,
    // V 22, C 3. A 255 in note or volume means none, and a 254 note is a note cut. Slot 3 repeats
    // slot 0 because it plays pattern 0 again.
    const Case cases[] = {
        {0, 0, 0, {48, 1, 40, 0, 0}}, // C-4 is note 48; A went into the header
        {0, 0, 1, {71, 2, 255, 0, 0}}, // B-5: 5 × 12 + 11
        {0, 1, 0, emptyCell}, // D dropped, info with it
        {0, 1, 2, {255, 0, 255, 15, 0x10}},
        {0, 2, 3, {255, 0, 255, 17, 0x83}},
        {0, 3, 4, {255, 0, 255, 20, 0x96}},
        {0, 4, 5, {255, 0, 255, 22, 0x50}},
        {0, 6, 0, {254, 0, 255, 0, 0}},
        {0, 7, 0, {255, 1, 255, 0, 0}}, // no note, instrument kept
        {0, 7, 1, {36, 100, 255, 0, 0}}, // the always-empty slot
        {0, 7, 2, {255, 0, 64, 0, 0}},
        {0, 10, 20, emptyCell},
        {0, 20, 7, {255, 0, 255, 3, 0x32}},
        {0, 30, 0, emptyCell},
        {2, 31, 0, emptyCell},
        {2, 32, 1, {73, 1, 64, 0, 0}},
        {2, 63, 7, {12, 2, 255, 0, 0}},
        {3, 0, 0, {48, 1, 40, 0, 0}},
        {3, 20, 7, {255, 0, 255, 3, 0x32}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameCell(cellOf(player, c.slot, c.row, c.channel), c.cell))
            << "slot " << c.slot << " row " << c.row << " channel " << c.channel;

    // Speed 3 comes from the A on row 0; the other three values come from the fixture's header
    // fields.
    EXPECT_EQ(player.header.initialSpeed(), 3);
    EXPECT_EQ(player.header.initialTempo(), 140);
    EXPECT_EQ(player.header.initialGlobalVolume(), 48);
    EXPECT_EQ(player.header.masterVolume(), 0x30);
    EXPECT_EQ(player.channelPan[0], 0x23);
    EXPECT_EQ(player.channelPan[1], 0x2F);
    // Bit 6 of channel 0's pan entry does not mute the channel.
    EXPECT_FALSE(player.channels[0].muted);

    // The A 4 set on row 9 at channel index 6 must be named as row 9, channel 7.
    EXPECT_NE(warningsWith(diagnostics, "speed changes (A): 3 rows play at the song's first speed (3 cells as played")
                  .find("row 9, channel 7"),
              std::string::npos);
    EXPECT_NE(warningsWith(diagnostics, "volume slides (D, K, L): 2 notes keep a steady volume"), "");
    EXPECT_NE(warningsWith(diagnostics, "dropped invalid notes"), "");
    EXPECT_NE(warningsWith(diagnostics, "dropped cells in disabled"), "");
}

TEST(PackRoundTrip, effectMemoryIsKeptWhereItIsRecalled)
{
    S3mFixture f;
    // The Q with info 0 on row 1 of the same channel recalls the memory that the D above it
    // filled.
    f.patterns[0]->set(0, 0, commandCell('D', 0x42)).set(1, 0, commandCell('Q', 0));
    f.patterns[0]->set(0, 1, commandCell('H', 0x42));
    f.patterns[0]->set(2, 2, commandCell('O', 0)).set(3, 2, commandCell('O', 0x20)).set(4, 2, commandCell('O', 0));
    f.patterns[0]->set(5, 3, commandCell('O', 0));
    Diagnostics diagnostics;
    PackResult result = packFixture(f, PackConfig{}, diagnostics);
    Player& player = loadedImage(result.image);
    // D itself is dropped, but its info 0x42 stays in the cell, so the Q below recalls the same
    // value.
    EXPECT_TRUE(sameCell(cellOf(player, 0, 0, 0), PatternCell{255, 0, 255, 0, 0x42}));
    EXPECT_TRUE(sameCell(cellOf(player, 0, 1, 0), PatternCell{255, 0, 255, 17, 0}));
    EXPECT_TRUE(sameCell(cellOf(player, 0, 0, 1), emptyCell)); // H shares no memory, no Q here
    // O with info 0 plays the channel's previous offset in Scream Tracker 3.
    EXPECT_TRUE(sameCell(cellOf(player, 0, 2, 2), PatternCell{255, 0, 255, 15, 0}));
    EXPECT_TRUE(sameCell(cellOf(player, 0, 3, 2), PatternCell{255, 0, 255, 15, 0x20}));
    // O 0 after O 0x20 on the same channel is written out as O 0x20.
    EXPECT_TRUE(sameCell(cellOf(player, 0, 4, 2), PatternCell{255, 0, 255, 15, 0x20}));
    // Channel 3 has no earlier offset, so info stays 0, as it does on row 2 of channel 2.
    EXPECT_TRUE(sameCell(cellOf(player, 0, 5, 3), PatternCell{255, 0, 255, 15, 0}));
}

TEST(PackRoundTrip, deltaPcmSamplesComeBackExactly)
{
    // Both S3M sample formats go in. Either way the samples must decode to the same values, and
    // the image header keeps the format number.
    for (uint16_t format : {uint16_t(1), uint16_t(2)}) {
        S3mFixture fixture = songWithEverything();
        fixture.sampleFormat = format;
        Diagnostics diagnostics;
        PackResult result = packFixture(fixture, PackConfig{}, diagnostics);
        Player& player = loadedImage(result.image);
        EXPECT_EQ(player.header.sampleFormat(), format);

        const Instrument& eight = player.instruments[1];
        ASSERT_NE(eight.decodedFrames, nullptr);
        EXPECT_EQ(eight.header.length(), 60); // ends at its loop end
        EXPECT_EQ(eight.header.loopBegin(), 10);
        EXPECT_EQ(eight.header.loopEnd(), 60);
        // In the low three flag bits only the loop flag is set: no stereo and no 16-bit.
        EXPECT_EQ(eight.header.flags() & 7, flagLooped);
        EXPECT_EQ(eight.header.c2Speed(), 22050u);
        EXPECT_EQ(eight.header.volume(), 50);
        for (int i = 0; i < 60; ++i) {
            // Eight-bit values scale by 1/128, so 100 decodes to 0.78125. The mono sample gives
            // the same value on both sides.
            float expected = float(fixture.instruments[0]->left[i]) * 0.0078125f;
            ASSERT_EQ(eight.decodedFrames[i].left, expected) << i;
            ASSERT_EQ(eight.decodedFrames[i].right, expected) << i;
        }
        const Instrument& sixteen = player.instruments[2];
        ASSERT_NE(sixteen.decodedFrames, nullptr);
        EXPECT_EQ(sixteen.header.length(), 64);
        EXPECT_EQ(sixteen.header.flags() & 7, flagStereo | flagSixteenBit);
        // 16-bit values scale by 1/32768, a power of two and exact in float, so ASSERT_EQ needs no
        // tolerance.
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(sixteen.decodedFrames[i].left, float(fixture.instruments[1]->left[i]) * 3.0517578125e-05f) << i;
            ASSERT_EQ(sixteen.decodedFrames[i].right, float(fixture.instruments[1]->right[i]) * 3.0517578125e-05f) << i;
        }
    }
}

TEST(PackRoundTrip, imaAdpcmDecodesAsTheEncoderPredictedAndReportsItsSnr)
{
    S3mFixture fixture = songWithEverything();
    PackConfig config;
    // Instrument 2 asks for ima and instrument 1 for adpcm, and both must end up as packImaAdpcm.
    applyEncodeOption(config, "2=ima");
    applyEncodeOption(config, "1=adpcm");
    Diagnostics diagnostics;
    PackResult result = packFixture(fixture, config, diagnostics);
    Player& player = loadedImage(result.image);
    const Instrument& sixteen = player.instruments[2];
    ASSERT_NE(sixteen.decodedFrames, nullptr);
    EXPECT_EQ(sixteen.header.pack(), packImaAdpcm);
    EXPECT_EQ(sixteen.header.flags() & 7, flagStereo); // no 16-bit flag: delta PCM only

    // The SNR is worked out again from the decoded frames, scaled back by 32768, against the
    // 16-bit source over both sides. It must equal the encoder's report.
    double signal = 0, error = 0;
    for (int i = 0; i < 64; ++i)
        for (int side = 0; side < 2; ++side) {
            double wanted = (side ? fixture.instruments[1]->right : fixture.instruments[1]->left)[i];
            double got = (side ? sixteen.decodedFrames[i].right : sixteen.decodedFrames[i].left) * 32768.0;
            signal += wanted * wanted;
            error += (wanted - got) * (wanted - got);
        }
    const InstrumentSize& size = result.sizes.instruments[1];
    ASSERT_TRUE(size.snrDecibels.has_value());
    EXPECT_NEAR(*size.snrDecibels, 10 * std::log10(signal / error), 1e-9);
    EXPECT_GT(*size.snrDecibels, 15.0);
    // At four bits a frame, 64 frames take 32 bytes a side. With two more bytes per side and the
    // 80-byte instrument header, that is 80 + 68 = 148.
    EXPECT_EQ(size.imageBytes, 80 + 2 * (2 + 32));

    const Instrument& eight = player.instruments[1];
    EXPECT_EQ(eight.header.pack(), packImaAdpcm);
    EXPECT_EQ(eight.header.length(), 60);
    ASSERT_TRUE(result.sizes.instruments[0].snrDecibels.has_value());
}

TEST(PackRoundTrip, partialStreamsLoadAsRenderedSamplesAtTheSourceRate)
{
    S3mFixture fixture = songWithEverything();
    PackConfig config;
    // Only instrument 2 becomes a partial stream. It must load decoded, at its full source length
    // and c2Speed.
    applyEncodeOption(config, "2=partial");
    Diagnostics diagnostics;
    PackResult result = packFixture(fixture, config, diagnostics);
    Player& player = loadedImage(result.image);
    const Instrument& stereo = player.instruments[2];
    ASSERT_NE(stereo.decodedFrames, nullptr);
    EXPECT_EQ(stereo.header.pack(), packPartialStream);
    EXPECT_EQ(stereo.header.flags() & flagStereo, flagStereo);
    EXPECT_EQ(stereo.header.length(), int32_t(fixture.instruments[1]->left.size()));
    EXPECT_EQ(stereo.header.c2Speed(), fixture.instruments[1]->c2Speed);
    EXPECT_TRUE(result.sizes.instruments[1].snrDecibels.has_value());
}

// A lossy encoding that sounds clearly unlike its sample is named with a better choice: a
// noise burst (a drum) as partials comes out near 0 dB, where IMA ADPCM follows it; a tone as
// partials is faithful and says nothing.
TEST(PackRoundTrip, anEncodingThatSoundsClearlyWorseIsNamedWithABetterOne)
{
    // A noise instrument and a tone, 6000 frames each, are both forced to partial streams. The
    // noise must draw a warning that names IMA ADPCM, and the tone must draw none.
    S3mFixture fixture;
    FixtureSample noise;
    noise.name = "snare";
    noise.bits = 16;
    uint32_t state = 12345;
    for (int i = 0; i < 6000; ++i) {
        // Linear congruential steps from a fixed seed give the same noise on every run. The top 16
        // bits minus 32768, halved, lie in -16384..16383.
        state = state * 1664525u + 1013904223u;
        noise.left.push_back(int16_t(int32_t(state >> 16) - 32768) / 2);
    }
    FixtureSample tone;
    tone.name = "tone";
    tone.bits = 16;
    for (int i = 0; i < 6000; ++i)
        tone.left.push_back(int16_t(std::lround(12000 * std::sin(i * 0.05))));
    fixture.instruments = {noise, tone};
    fixture.orders = {0, 255};
    fixture.patterns[0]->set(0, 0, noteCell(4, 0, 1)).set(0, 1, noteCell(4, 0, 2));
    PackConfig config;
    applyEncodeOption(config, "all=partial");
    Diagnostics diagnostics;
    packFixture(fixture, config, diagnostics);
    const std::string noisy = warningsWith(diagnostics, "instrument 1 (\"snare\") sounds clearly unlike its sample");
    EXPECT_NE(noisy.find("as a partial stream (SNR "), std::string::npos) << noisy;
    EXPECT_NE(noisy.find("IMA ADPCM gives "), std::string::npos) << noisy;
    EXPECT_NE(noisy.find("(-e 1=ima)"), std::string::npos) << noisy;
    // Warnings count instruments from 1, as the snare's "instrument 1" shows, so "instrument 2" is
    // the tone.
    EXPECT_EQ(warningsWith(diagnostics, "instrument 2"), "");
}

// A packed song speaks the S3M's orders, patterns and rows through the library: the image is
// laid out in play order (here slot 0 plays pattern 1, a skip slot, then pattern 0), and a song
// with a volume slide on a grid of one tick per row, where an S3M row at speed 6 takes six
// image rows.
std::vector<tinysong::RowEvent> allRows(tinysong::Song& song)
{
    // Renders 4096-frame stereo blocks until render returns 0. After each block it drains every
    // row event that block queued.
    std::vector<tinysong::RowEvent> rows;
    std::vector<float> block(2 * 4096);
    tinysong::RowEvent event;
    while (song.render(block.data(), 4096) > 0)
        while (song.nextRow(event, 0))
            rows.push_back(event);
    return rows;
}

// The looped 200-frame sample keeps sound going, and the orders {1, 254, 0, 255} play pattern 1
// first.
TEST(PackRoundTrip, theLibrarySpeaksTheS3msOrdersAndRows)
{
    S3mFixture rowForRow;
    FixtureSample sample;
    sample.left.assign(200, 40);
    sample.looped = true;
    sample.loopEnd = 200;
    rowForRow.instruments = {sample};
    rowForRow.patterns = {FixturePattern{}, FixturePattern{}};
    rowForRow.patterns[0]->set(0, 0, noteCell(4, 0, 1));
    rowForRow.patterns[1]->set(0, 0, noteCell(4, 4, 1));
    rowForRow.orders = {1, 254, 0, 255};
    Diagnostics diagnostics;
    PackResult plain = packFixture(rowForRow, PackConfig{}, diagnostics);
    // Grid ticks per row 0 means rows are laid out one for one, with no tick grid.
    ASSERT_EQ(plain.sizes.gridTicksPerRow, 0);
    auto song = tinysong::Song::load(plain.image.data(), plain.image.size());
    ASSERT_TRUE(song);
    tinysong::SongInfo info = song->info();
    EXPECT_TRUE(info.fromS3m);
    // The count includes the skip and the end marker: four order entries.
    EXPECT_EQ(info.s3mOrderCount, 4);
    std::vector<tinysong::RowEvent> rows = allRows(*song);
    // Two played patterns of 64 rows each; the skip slot plays no rows.
    ASSERT_EQ(rows.size(), 128u);
    EXPECT_EQ((std::array{rows[0].order, rows[0].s3mOrder, rows[0].s3mPattern}), (std::array{0, 0, 1}));
    // Row 64 is the first row of order 2, because the skip keeps order 1's place.
    EXPECT_EQ((std::array{rows[64].order, rows[64].s3mOrder, rows[64].s3mPattern, rows[64].s3mRow}),
              (std::array{2, 2, 0, 0}));
    EXPECT_TRUE(rows[64].s3mRowStart);
    // Ten frames past the start of row 70 is still the first tick of S3M row 70 − 64 = 6 in order
    // 2.
    ASSERT_TRUE(song->seek(rows[70].frame + 10).ok());
    tinysong::Position at = song->position(0);
    EXPECT_EQ((std::array{at.s3mOrder, at.s3mPattern, at.s3mRow, at.s3mTick}), (std::array{2, 0, 6, 0}));

    S3mFixture sliding = rowForRow;
    sliding.patterns[1]->set(1, 0, commandCell('D', 0x01)); // slides on every tick: one tick per row
    PackResult grid = packFixture(sliding, PackConfig{}, diagnostics);
    ASSERT_EQ(grid.sizes.gridTicksPerRow, 1);
    song = tinysong::Song::load(grid.image.data(), grid.image.size());
    ASSERT_TRUE(song);
    info = song->info();
    EXPECT_EQ(info.initialSpeed, 1);
    EXPECT_EQ(info.s3mInitialSpeed, 6);
    rows = allRows(*song);
    // Each of the 128 S3M rows at speed 6 becomes six image rows, 768 events in all, and only
    // every sixth event starts an S3M row.
    ASSERT_EQ(rows.size(), 2u * 64 * 6);
    for (size_t k = 0; k < rows.size(); ++k) {
        const size_t s3mRow = k / 6;
        ASSERT_EQ(rows[k].s3mRowStart, k % 6 == 0) << k;
        ASSERT_EQ(rows[k].s3mOrder, s3mRow < 64 ? 0 : 2) << k;
        ASSERT_EQ(rows[k].s3mPattern, s3mRow < 64 ? 1 : 0) << k;
        ASSERT_EQ(rows[k].s3mRow, int(s3mRow % 64)) << k;
    }
    // Event 5 × 6 + 3 = 33 is tick 3 of S3M row 5 in order 0.
    ASSERT_TRUE(song->seek(rows[5 * 6 + 3].frame).ok());
    at = song->position(0);
    EXPECT_EQ((std::array{at.s3mOrder, at.s3mPattern, at.s3mRow, at.s3mTick}), (std::array{0, 1, 5, 3}));

    // A program that never asks can leave the map out: the image is smaller, and says nothing.
    PackResult unmapped = packFixture(sliding, parsePackConfig("source_map = false\n", "test.toml"), diagnostics);
    EXPECT_LT(unmapped.image.size(), grid.image.size());
    song = tinysong::Song::load(unmapped.image.data(), unmapped.image.size());
    ASSERT_TRUE(song);
    EXPECT_FALSE(song->info().fromS3m);
}

TEST(PackRoundTrip, padGeneratorAndMasterDevice)
{
    S3mFixture fixture = songWithEverything();
    fixture.channelSettings[12] = 3; // enabled, and it holds a note
    fixture.patterns[0]->set(5, 12, noteCell(4, 0, 1));
    // Instrument 12 becomes a pad generator with soft attack, and the song gets a master device.
    PackConfig config = parsePackConfig("[song]\nmaster_device = true\n[instrument.12]\nencoding = \"pad\"\n"
                                        "soft_attack = true\n",
                                        "test.toml");
    Diagnostics diagnostics;
    PackResult result = packFixture(fixture, config, diagnostics);
    const std::vector<uint8_t>& image = result.image;

    ModuleHeader header;
    // The module header is the image's first 96 bytes. The instrument pointers follow as 16-bit
    // entries, and entry 11 belongs to instrument 12.
    std::memcpy(header.bytes, image.data(), 96);
    EXPECT_EQ(header.instrumentCount(), 12);
    uint16_t pointer = loadU16(image.data() + 96 + 2 * 11);
    InstrumentHeader pad;
    // The pointer counts 16-byte units, so a pointer of 5 would mean byte 80. The pad's header is
    // 80 bytes long.
    std::memcpy(pad.bytes, image.data() + pointer * 16, 80);
    EXPECT_EQ(pad.type(), 9);
    EXPECT_TRUE(pad.hasMagic("CRSS"));
    EXPECT_EQ(pad.flags(), flagStereo | flagSoftAttack);
    EXPECT_EQ(pad.c2Speed(), 44100u);
    EXPECT_EQ(loadI32(image.data() + pad.deviceChunkOffset()), 0); // skip
    EXPECT_EQ(loadI32(image.data() + pad.deviceChunkOffset() + 4), 0); // no parameters

    int32_t chunks = header.chunkListOffset();
    ASSERT_GT(chunks, 0);
    EXPECT_EQ(std::memcmp(image.data() + chunks, "CODE", 4), 0);
    // CODE carries 8 bytes of body, so the next tag sits 8 + 8 = 16 bytes further on.
    EXPECT_EQ(loadI32(image.data() + chunks + 4), 8);
    // Then where the rows came from in the S3M, and the end of the list at the end of the image.
    EXPECT_EQ(std::memcmp(image.data() + chunks + 16, "SPOS", 4), 0);
    // The SPOS body starts 24 bytes into the list, after its 8-byte tag and length. The 8-byte
    // DONE chunk closes the image.
    EXPECT_EQ(size_t(chunks + 24 + loadI32(image.data() + chunks + 20) + 8), image.size());
    EXPECT_EQ(std::memcmp(image.data() + image.size() - 8, "DONE", 4), 0);

    // The note placed on channel 12 lies outside the channels that the master device routes.
    EXPECT_NE(warningsWith(diagnostics, "routes channels 0..11 only; channel 12 carry"), "");
}

// A partial stream's analysis window is at most 16,384 samples (0: chosen by listening). Every
// window costs its length for each 256 samples of sound, so 1,048,576, which was accepted, took
// more than ten minutes for a 90 s sample; the packer says so before any analysis.
TEST(PackRoundTrip, partialAnalysisWindowsBeyondTheUsefulAreRefused)
{
    struct Case {
        int64_t window;
        bool accepted;
    };
    // 0 and even values from 64 to 16384 pass. 63 and 65 are odd, 16386 is above the range, and
    // 1048576 and -2 must fail too.
    const Case cases[] = {{0, true},   {64, true},     {16384, true},    {63, false},
                          {65, false}, {16386, false}, {1048576, false}, {-2, false}};
    for (const Case& c : cases) {
        const std::string config =
            "[instrument.2]\nencoding = \"partial\"\n[instrument.2.options]\nwindow = " + std::to_string(c.window) +
            "\n";
        // error stays empty when packing succeeds, which is what the accepted cases check.
        std::string error;
        try {
            Diagnostics diagnostics;
            packFixture(songWithEverything(), parsePackConfig(config, "test.toml"), diagnostics);
        } catch (const PackError& caught) {
            error = caught.what();
        }
        if (c.accepted) {
            EXPECT_EQ(error, "") << c.window;
        } else {
            EXPECT_NE(error.find("partial option \"window\" takes 0 (chosen by listening) or an even number of "
                                 "samples from 64 to 16384"),
                      std::string::npos)
                << c.window << ": " << error;
        }
    }
}

TEST(PackRoundTrip, songsAndSettingsThatCannotBePackedAreErrors)
{
    // Returns the PackError message, or an empty string on success. An empty string holds no
    // match, so each EXPECT_NE fails if the setting is accepted.
    auto errorOf = [](const S3mFixture& fixture, const std::string& configText) -> std::string {
        try {
            Diagnostics diagnostics;
            packFixture(fixture, parsePackConfig(configText, "test.toml"), diagnostics);
        } catch (const PackError& error) {
            return error.what();
        }
        return "";
    };
    S3mFixture song = songWithEverything();
    EXPECT_NE(errorOf(song, "[instrument.2]\nencoding = \"partial\"\n[instrument.2.options]\ntracks = -1\n")
                  .find("partial option \"tracks\" takes a whole number"),
              std::string::npos);
    EXPECT_NE(
        errorOf(song, "[instrument.2]\nencoding = \"partial\"\n[instrument.2.options]\nhops = 3\n").find("is unknown"),
        std::string::npos);
    // pad is refused in slot 3 because the packer allows it only in slot 12.
    EXPECT_NE(errorOf(song, "[instrument.3]\npad = true\n").find("only in slot 12"), std::string::npos);
    EXPECT_NE(errorOf(song, "encoding = \"mp3\"\n").find("unknown sample encoding"), std::string::npos);
    // The misspelled key must be rejected, not ignored.
    EXPECT_NE(errorOf(song, "master_devise = true\n").find("not a known setting"), std::string::npos);
    EXPECT_NE(errorOf(song, "[instrument.100]\n").find("not an instrument number"), std::string::npos);
    EXPECT_NE(errorOf(song, "encoding = \n").find("test.toml:1:"), std::string::npos);
    EXPECT_NE(errorOf(song, "[instrument.1.options]\ntracks = 3\n").find("takes no options (found \"tracks\")"),
              std::string::npos);
}

TEST(PackRoundTrip, anEmptyPatternStillHoldsItsOrder)
{
    S3mFixture f;
    // These orders have no 255 end marker, and pattern 1 stays all empty. The image must still
    // give pattern 1 its own slot and end its orders with 255.
    f.orders = {0, 1, 0};
    f.patterns = {FixturePattern{}, FixturePattern{}};
    f.patterns[0]->set(0, 0, noteCell(4, 0, 0));
    Diagnostics diagnostics;
    PackResult result = packFixture(f, PackConfig{}, diagnostics);
    Player& player = loadedImage(result.image);
    const uint8_t expected[] = {0, 1, 2, 255};
    EXPECT_EQ(std::memcmp(player.orders, expected, sizeof expected), 0);
}

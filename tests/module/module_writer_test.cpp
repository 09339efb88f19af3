/*
 * Round-trips the writer's encoders through the decoders the player uses: pattern streams, delta
 * PCM, IMA ADPCM, and a whole module image loaded by LoadedPlayer. Each test encodes known data,
 * decodes it into a Player or an instrument slot, and compares the result value by value. Random
 * data comes from fixed-seed std::mt19937, so every run sees the same input.
 */
#include "ModuleFixtures.h"

#include "module/DeltaPcm.h"
#include "module/ImaAdpcm.h"
#include "module/PatternStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

// Compares the five cell columns one by one.
bool sameCell(const PatternCell& a, const PatternCell& b)
{
    return a.note == b.note && a.instrument == b.instrument && a.volume == b.volume && a.command == b.command &&
           a.info == b.info;
}

// About one cell in 40 gets content. Its note is 255 (empty) a quarter of the time, otherwise
// 0..119. The instrument is 0..100, and the volume is 255 a third of the time, otherwise 0..64.
TEST(ModuleWriter, PatternStreamRoundTrip)
{
    // Four patterns of random cells, sparse enough that some channels go more than 255 rows
    // without an event, and an order list with a skip over a pattern that has cells.
    std::mt19937 random(7);
    const int patterns = 6;
    std::vector<PatternCell> cells(size_t(patterns) * 64 * 32, emptyCell);
    for (PatternCell& cell : cells) {
        if (random() % 40 != 0)
            continue;
        cell.note = uint8_t(random() % 4 == 0 ? 255 : random() % 120);
        cell.instrument = uint8_t(random() % 101);
        cell.volume = uint8_t(random() % 3 == 0 ? 255 : random() % 65);
        cell.command = uint8_t(random() % 27);
        cell.info = uint8_t(random());
    }
    for (int row = 0; row < 64 * patterns; ++row)
        cells[size_t(row * 32 + 5)] = emptyCell; // channel 5 has a single event in pattern 5
    cells[size_t(cellIndex(5, 10, 5))] = PatternCell{1, 2, 3, 4, 5};
    // 254 skips pattern 2 even though it has cells, and 255 ends the list. The entries after 255
    // must still come back exactly as written.
    const std::vector<uint8_t> orders = {0, 1, 254, 3, 255, 5, 254, 7};

    auto player = std::make_unique<Player>();
    // The patterns are filled with 9s before clearPatterns, so any cell the decoder skips would
    // still read as a stale 9 rather than as empty.
    std::fill(std::begin(player->patterns), std::end(player->patterns), PatternCell{9, 9, 9, 9, 9});
    clearPatterns(*player);
    std::fill(std::begin(player->orders), std::end(player->orders), orderEnd);
    player->orders[0] = 0;
    const std::vector<uint8_t> stream = encodePatternStream(cells, patterns, orders);
    ASSERT_TRUE(decodePatternStream(*player, stream.data(), int64_t(stream.size())));
    for (size_t i = 0; i < cells.size(); ++i)
        ASSERT_TRUE(sameCell(patternRow(*player, int(i / 2048), int(i / 32 % 64))[i % 32], cells[i])) << "cell " << i;
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(player->orders[k], k < int(orders.size()) ? orders[k] : 255) << "order " << k;
    // The first int32 of the stream header is the event count, and patternStreamEventCount must
    // agree with it.
    EXPECT_EQ(patternStreamEventCount(stream), loadI32(stream.data()));

    EXPECT_THROW(encodePatternStream(cells, patterns, {0, 2}), std::invalid_argument);
}

// Covers every mix of 8 or 16 bits and signed or unsigned. Values are drawn from [-top, top), so
// value / top is exact, and the decoded floats must match bit for bit.
TEST(ModuleWriter, DeltaPcmRoundTrip)
{
    std::mt19937 random(3);
    for (bool sixteenBit : {false, true}) {
        for (bool unsignedFormat : {false, true}) {
            const int top = sixteenBit ? 32768 : 128;
            std::vector<int32_t> left, right;
            for (int i = 0; i < 100; ++i) {
                left.push_back(int32_t(random() % (2 * top)) - top);
                right.push_back(int32_t(random() % (2 * top)) - top);
            }
            const uint8_t flags = uint8_t(flagStereo | (sixteenBit ? flagSixteenBit : 0));
            const std::vector<uint8_t> data = encodeDeltaPcm(left, &right, sixteenBit, unsignedFormat);
            TestInstrument instrument(sampleInstrument(packDeltaPcm, 100, flags));
            ASSERT_TRUE(decodeDeltaPcm(instrument.slot, data.data(), int32_t(data.size()), 0, unsignedFormat ? 2 : 0));
            for (int i = 0; i < 100; ++i) {
                ASSERT_EQ(instrument.slot.decodedFrames[i].left, float(left[i]) / top);
                ASSERT_EQ(instrument.slot.decodedFrames[i].right, float(right[i]) / top);
            }
        }
    }
}

// For i = 0 the inner loop never runs, so the first code is 0, which keeps 1200 as the first
// value. After that, codes are redrawn from a fresh copy of the state until the result lies within
// ±30000. Only then is the chosen code applied to the real state.
TEST(ModuleWriter, ImaAdpcmEncoderFindsReachableValuesExactly)
{
    // Values the decoder itself produced from random codes (the first code 0, so the encoder's
    // starting state matches) come back exactly: the nearest code is the one used.
    std::mt19937 random(11);
    ImaState state{1200, 0};
    std::vector<int16_t> wanted;
    for (int i = 0; i < 501; ++i) {
        // Stay away from the clamps, where several codes land on the same value.
        int code = 0;
        for (ImaState trial = state; i > 0; trial = state) {
            code = int(random() % 16);
            if (std::abs(imaStep(trial, code)) <= 30000)
                break;
        }
        wanted.push_back(int16_t(imaStep(state, code)));
    }
    const std::vector<uint8_t> data = encodeImaAdpcm(wanted, nullptr);
    // 501 codes pack two to a byte into 251 bytes, after the 2-byte predictor.
    EXPECT_EQ(data.size(), 2u + 251u);
    TestInstrument instrument(sampleInstrument(packImaAdpcm, 501));
    ASSERT_TRUE(decodeImaAdpcm(instrument.slot, data.data(), int32_t(data.size()), 0));
    for (int i = 0; i < 501; ++i)
        ASSERT_EQ(instrument.slot.decodedFrames[i].left, wanted[i] / 32768.0f) << i;
}

// Both channels get a sine of amplitude 12000 at 0.05 radians per sample. The first 100 frames are
// left out of the check, and after them the right channel must stay within 200 of the wave.
TEST(ModuleWriter, ImaAdpcmEncoderFollowsASine)
{
    std::vector<int16_t> wave;
    for (int i = 0; i < 2000; ++i)
        wave.push_back(int16_t(std::lround(12000 * std::sin(i * 0.05))));
    const std::vector<uint8_t> data = encodeImaAdpcm(wave, &wave);
    TestInstrument instrument(sampleInstrument(packImaAdpcm, 2000, flagStereo));
    ASSERT_TRUE(decodeImaAdpcm(instrument.slot, data.data(), int32_t(data.size()), 0));
    double worst = 0;
    for (int i = 100; i < 2000; ++i)
        worst = std::max(worst, std::fabs(instrument.slot.decodedFrames[i].right * 32768.0 - wave[i]));
    EXPECT_LT(worst, 200.0);
}

TEST(ModuleWriter, ImageBuilderPlacesEveryBlock)
{
    std::vector<PatternCell> cells(64 * 32, emptyCell);
    cells[cellIndex(0, 1, 2)] = PatternCell{60, 1, 40, 0, 0};
    // The second entry is std::nullopt, so instrument 2 is absent from the image. The first entry
    // is unsigned 8-bit delta data, and the third is a device with parameter byte 4.
    ModuleLayout layout = streamImageWith(
        {InstrumentEntry{sampleInstrument(packDeltaPcm, 3), encodeDeltaPcm({1, 2, 3}, nullptr, false, true)},
         std::nullopt, InstrumentEntry{deviceInstrument(), encodeDeviceChunk({4})}});
    layout.header.orderCount = 1;
    layout.patternStream = encodePatternStream(cells, 1, {0});
    layout.chunkList = masterDeviceChunkList();
    const std::vector<uint8_t> image = buildModuleImage(layout);
    EXPECT_EQ(std::string(image.begin() + 44, image.begin() + 48), "CRSM");
    EXPECT_EQ(loadU16(image.data() + 34), 3);
    EXPECT_EQ(loadU16(image.data() + 98), 0); // instrument 2 absent
    EXPECT_EQ(loadI32(image.data() + 54) + 24, int32_t(image.size())); // CODE with 8 bytes, DONE

    LoadedPlayer player;
    ASSERT_TRUE(player.load(image));
    EXPECT_EQ(patternRow(*player, 0, 1)[2].note, 60);
    // Instruments are numbered from 1 here. The unsigned bytes 1, 2, 3 decode to frame 2 = 3/128.
    EXPECT_EQ(player.instrument(1).decodedFrames[2].left, 3 / 128.0f);
    EXPECT_EQ(player.instrument(3).device->paramBytes[0], 4);
    EXPECT_NE(player->masterDevice->player, nullptr);
}

} // namespace

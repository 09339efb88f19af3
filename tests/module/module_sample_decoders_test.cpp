/*
 * Tests the delta PCM and IMA ADPCM decoders against hand-worked bytes. Each test builds a
 * TestInstrument from sampleInstrument with a pack kind, a frame count and flags, runs a decoder
 * over a byte image from a start offset, and reads the slot's decodedFrames. Samples come out as
 * floats: the integer value over 128 for 8-bit data and over 32768 for 16-bit and ADPCM data, so
 * every expected value is exact and is checked with exact equality. When the image is too short,
 * the ADPCM decoder still returns true but leaves decodedFrames null.
 */
#include "ModuleFixtures.h"

#include "module/DeltaPcm.h"
#include "module/ImaAdpcm.h"

#include <gtest/gtest.h>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

// One table row. The flags go to the instrument, and sampleFormat goes straight to decodeDeltaPcm,
// where 2 marks the unsigned cases.
struct DeltaCase {
    const char* name;
    uint8_t flags;
    uint16_t sampleFormat;
    int32_t length;
    std::vector<uint8_t> data;
    std::vector<StereoFrame> expected;
};

TEST(DeltaPcm, DecodesTheValuesTheFormatDefines)
{
    // Each value is a running sum over the stored differences. In the first row, bytes 1, 1, 1 add
    // up to 1, 2 and 3, which gives 1/128 = 0.0078125, then 2/128 and 3/128. In the wrap row, 127
    // + 1 = 128 wraps to -128, which reads as -1.0.
    const std::vector<DeltaCase> cases = {
        {"signed 8-bit running sum",
         0,
         0,
         3,
         {1, 1, 1},
         {{0.0078125f, 0.0078125f}, {0.015625f, 0.015625f}, {0.0234375f, 0.0234375f}}},
        {"unsigned 8-bit zeros are -1", 0, 2, 2, {0, 0}, {{-1.0f, -1.0f}, {-1.0f, -1.0f}}},
        {"unsigned 16-bit zeros are -1", flagSixteenBit, 2, 2, {0, 0, 0, 0}, {{-1.0f, -1.0f}, {-1.0f, -1.0f}}},
        {"8-bit sum wraps modulo 256", 0, 0, 2, {127, 1}, {{127 / 128.0f, 127 / 128.0f}, {-1.0f, -1.0f}}},
        // L0 = 100, L1 = +50, R0 = 10, R1 = +5: the right channel's sum restarts at 0.
        {"16-bit stereo restarts the sum",
         flagSixteenBit | flagStereo,
         0,
         2,
         {100, 0, 50, 0, 10, 0, 5, 0},
         {{100 / 32768.0f, 10 / 32768.0f}, {150 / 32768.0f, 15 / 32768.0f}}},
        // The image ends after two of five bytes: the missing differences are zero.
        {"cut off data repeats the last value",
         0,
         0,
         5,
         {3, 4},
         {{3 / 128.0f, 3 / 128.0f},
          {7 / 128.0f, 7 / 128.0f},
          {7 / 128.0f, 7 / 128.0f},
          {7 / 128.0f, 7 / 128.0f},
          {7 / 128.0f, 7 / 128.0f}}},
    };
    for (const DeltaCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstrument instrument(sampleInstrument(packDeltaPcm, c.length, c.flags));
        // The fourth argument is the byte offset of the sample data inside the image. Here it is
        // 0, so the data starts at the first byte.
        ASSERT_TRUE(decodeDeltaPcm(instrument.slot, c.data.data(), int32_t(c.data.size()), 0, c.sampleFormat));
        ASSERT_NE(instrument.slot.decodedFrames, nullptr);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(instrument.slot.decodedFrames[i].left, c.expected[i].left) << "frame " << i;
            EXPECT_EQ(instrument.slot.decodedFrames[i].right, c.expected[i].right) << "frame " << i;
        }
    }
}

// The offset 4 equals the image size, so none of the 9s is read. All three frames are 0, and the
// decode still succeeds.
TEST(DeltaPcm, DataAtOrPastTheEndOfTheImageIsSilence)
{
    const std::vector<uint8_t> image = {9, 9, 9, 9};
    TestInstrument instrument(sampleInstrument(packDeltaPcm, 3));
    ASSERT_TRUE(decodeDeltaPcm(instrument.slot, image.data(), 4, 4, 0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(instrument.slot.decodedFrames[i].left, 0.0f);
}

// One imaStep call: a starting predictor and step index, one 4-bit code, and the predictor and
// index the step must leave behind.
struct ImaStepCase {
    int32_t predictor;
    int32_t stepIndex;
    int code;
    int32_t expectedPredictor;
    int32_t expectedIndex;
};

// By these numbers the step at index 0 is 7, and the change is (2 x magnitude + 1) x step / 8,
// truncated toward zero. Bit 8 of the code flips the sign. Codes 7 and 4 raise the index by 8 and
// 2, and index 88, whose step is 32767, stays at 88.
TEST(ImaAdpcm, StepUsesTheProductAndClamps)
{
    const ImaStepCase cases[] = {
        {0, 0, 0, 0, 0}, // 7 / 8 truncates to 0, the index stays at 0
        {0, 0, 8, 0, 0}, // -7 / 8 truncates to 0 as well
        {0, 0, 7, 13, 8}, // 15 x 7 = 105, / 8 = 13 (shifted steps would give 11)
        {0, 0, 4, 7, 2}, // 9 x 7 / 8 = 7
        {30000, 88, 15, -31438, 88}, // -15 x 32767 / 8 = -61438
        {0, 88, 15, -32768, 88}, // and the predictor stops at -32768
        {32000, 88, 7, 32767, 88}, // and at 32767
    };
    for (const ImaStepCase& c : cases) {
        ImaState state{c.predictor, c.stepIndex};
        // imaStep returns the new predictor and also writes it, with the new index, into state.
        EXPECT_EQ(imaStep(state, c.code), c.expectedPredictor) << c.predictor << " " << c.stepIndex << " " << c.code;
        EXPECT_EQ(state.predictor, c.expectedPredictor);
        EXPECT_EQ(state.stepIndex, c.expectedIndex);
    }
}

// The three frames use codes 0, 7 and 7. Code 0 leaves the predictor at 100, because 7/8 truncates
// to 0. The first 7 moves the index to 8, so the second 7 uses a step of 16. Three codes need two
// bytes, and the high nibble of the last byte is never used.
TEST(ImaAdpcm, OddLengthReadsTwoCodeBytesAndNeverTheFirstPredictor)
{
    // Predictor 100, codes 0, 7 (first byte), 7 and an unused high nibble (second byte).
    const std::vector<uint8_t> image = {100, 0, 0x70, 0xF7};
    TestInstrument instrument(sampleInstrument(packImaAdpcm, 3));
    ASSERT_TRUE(decodeImaAdpcm(instrument.slot, image.data(), 4, 0));
    const StereoFrame* frames = instrument.slot.decodedFrames;
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames[0].left, 100 / 32768.0f);
    EXPECT_EQ(frames[1].left, 113 / 32768.0f); // 100 + 15 x 7 / 8
    EXPECT_EQ(frames[2].left, 143 / 32768.0f); // 113 + 15 x 16 / 8
    EXPECT_EQ(frames[2].right, frames[2].left);
}

// Three frames need a 2-byte predictor and two code bytes, which is four bytes, but only three are
// given. The decode reports success and produces no frames.
TEST(ImaAdpcm, OneByteShortGivesNoSampleData)
{
    const std::vector<uint8_t> image = {100, 0, 0x70};
    TestInstrument instrument(sampleInstrument(packImaAdpcm, 3));
    ASSERT_TRUE(decodeImaAdpcm(instrument.slot, image.data(), 3, 0));
    EXPECT_EQ(instrument.slot.decodedFrames, nullptr);
}

// The right block starts at byte 3, right after the left block's predictor and single code byte.
// With only five bytes, the right block lacks its code byte, so neither channel gets frames.
TEST(ImaAdpcm, StereoRightBlockStartsAfterTheOddLeftBlock)
{
    // Length 1: each block is a predictor and one code byte.
    const std::vector<uint8_t> image = {10, 0, 0x00, 20, 0, 0x00};
    TestInstrument instrument(sampleInstrument(packImaAdpcm, 1, flagStereo));
    ASSERT_TRUE(decodeImaAdpcm(instrument.slot, image.data(), 6, 0));
    EXPECT_EQ(instrument.slot.decodedFrames[0].left, 10 / 32768.0f);
    EXPECT_EQ(instrument.slot.decodedFrames[0].right, 20 / 32768.0f);
    TestInstrument cut(sampleInstrument(packImaAdpcm, 1, flagStereo));
    ASSERT_TRUE(decodeImaAdpcm(cut.slot, image.data(), 5, 0));
    EXPECT_EQ(cut.slot.decodedFrames, nullptr);
}

} // namespace

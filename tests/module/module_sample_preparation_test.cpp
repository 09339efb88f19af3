#include "ModuleFixtures.h"

#include "module/SampleLimits.h"
#include "module/SamplePreparation.h"

#include <gtest/gtest.h>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

// A sample whose frame k holds k + 1 on the left and -(k + 1) on the right, so every plane
// entry tells which frame it copies (0 means none).
struct CountingSample : TestInstrument {
    CountingSample(int32_t length, int32_t loopBegin, int32_t loopEnd, bool looped)
        : TestInstrument(withLoop(length, loopBegin, loopEnd, looped))
    {
        slot.decodedFrames = allocateFrames(length);
        for (int32_t k = 0; k < length; ++k)
            slot.decodedFrames[k] = StereoFrame{float(k + 1), float(-(k + 1))};
        EXPECT_TRUE(prepareSample(slot));
    }

    static InstrumentFields withLoop(int32_t length, int32_t loopBegin, int32_t loopEnd, bool looped)
    {
        InstrumentFields fields = sampleInstrument(packDeltaPcm, length, looped ? flagLooped : 0);
        fields.loopBegin = loopBegin;
        fields.loopEnd = loopEnd;
        return fields;
    }

    // The sample frame a plane entry copies, -1 for a zero entry.
    int frameAt(int64_t index) const { return int(slot.leftPlane[index]) - 1; }
    int64_t planeLength() const { return int64_t(slot.header.length()) + 8192; }
};

TEST(SamplePreparation, NonLoopedPlaneLayout)
{
    CountingSample sample(5, 0, 0, false);
    for (int64_t i = 0; i < sample.planeLength(); ++i) {
        int expected = -1;
        if (i >= 3073 && i < 4096)
            expected = 0; // 1023 copies of the first frame
        else if (i >= 4096 && i < 4096 + 5)
            expected = int(i - 4096);
        else if (i >= 4096 + 5 && i <= 4096 + 5 + 1022)
            expected = 4; // 1023 copies of the last frame, then zeros
        ASSERT_EQ(sample.frameAt(i), expected) << "plane index " << i;
        ASSERT_EQ(sample.slot.rightPlane[i], -sample.slot.leftPlane[i]) << "plane index " << i;
    }
    EXPECT_EQ(sample.slot.rightPlane, sample.slot.leftPlane + sample.planeLength());
}

TEST(SamplePreparation, ShortLoopWrapsOnceThenRunsOnPastTheLoop)
{
    // Loop 10..12 (loopEnd 13) of a 40-frame sample: 10, 11, 12, 10, 11, 12, 13, 14, ... 39,
    // then the last frame until the continuation's 1024 frames are done.
    CountingSample sample(40, 10, 13, true);
    const int64_t start = 4096 + 13;
    const int firstFrames[] = {10, 11, 12, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(sample.frameAt(start + i), firstFrames[i]) << i;
    for (int i = 3; i < 1024; ++i)
        ASSERT_EQ(sample.frameAt(start + i), std::min(7 + i, 39)) << i;
    // After the continuation the last-frame copies resume, then zeros.
    EXPECT_EQ(sample.frameAt(start + 1024), 39);
    EXPECT_EQ(sample.frameAt(4096 + 40 + 1022), 39);
    EXPECT_EQ(sample.frameAt(4096 + 40 + 1023), -1);
    EXPECT_NE(sample.slot.header.flags() & flagLooped, 0);
}

TEST(SamplePreparation, LoopEndingAtTheSampleEndReplacesTheTail)
{
    CountingSample sample(20, 5, 20, true);
    const int64_t start = 4096 + 20;
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(sample.frameAt(start + i), 5 + i);
        EXPECT_EQ(sample.frameAt(start + 15 + i), 5 + i); // the single wrap
    }
    EXPECT_EQ(sample.frameAt(start + 30), 19);
    // 1024 continuation frames: the 1023 end copies and one frame that would be zero.
    EXPECT_EQ(sample.frameAt(start + 1023), 19);
    EXPECT_EQ(sample.frameAt(start + 1024), -1);
}

struct LoopClampCase {
    int32_t length, loopBegin, loopEnd;
    bool looped;
    int32_t expectedBegin, expectedEnd;
    bool expectedLooped;
};

TEST(SamplePreparation, ClampsLoopPoints)
{
    const LoopClampCase cases[] = {
        {1, 5, 9, true, 0, 1, true}, // length 1 with loop 5..9 ends with 0..1
        {10, -3, 40, true, 0, 10, true},
        {10, 6, 4, true, 6, 4, false}, // begin not below end: the loop bit goes
        {10, 12, -1, false, 9, 0, false},
    };
    for (const LoopClampCase& c : cases) {
        CountingSample sample(c.length, c.loopBegin, c.loopEnd, c.looped);
        EXPECT_EQ(sample.slot.header.loopBegin(), c.expectedBegin);
        EXPECT_EQ(sample.slot.header.loopEnd(), c.expectedEnd);
        EXPECT_EQ((sample.slot.header.flags() & flagLooped) != 0, c.expectedLooped);
    }
}

TEST(SamplePreparation, MonoPlanesAreEqualAndNoFramesMeansNoPlanes)
{
    TestInstrument mono(sampleInstrument(packDeltaPcm, 3));
    mono.slot.decodedFrames = allocateFrames(3);
    mono.slot.decodedFrames[1] = StereoFrame{0.5f, 0.5f};
    ASSERT_TRUE(prepareSample(mono.slot));
    for (int64_t i = 0; i < 3 + 8192; ++i)
        ASSERT_EQ(mono.slot.leftPlane[i], mono.slot.rightPlane[i]);

    TestInstrument empty(sampleInstrument(packDeltaPcm, 3));
    ASSERT_TRUE(prepareSample(empty.slot));
    EXPECT_EQ(empty.slot.leftPlane, nullptr);
}

} // namespace

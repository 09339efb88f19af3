// The load budget: crafted images whose instruments all decode the same data, or whose one
// partial stream asks for a huge amount of synthesis, are refused as too large before the
// memory is taken or the work done; within the budget the same kind of image loads.

#include "ModuleFixtures.h"

#include "base/LittleEndian.h"
#include "module/SampleLimits.h"

#include <gtest/gtest.h>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

InstrumentEntry deltaSample(int32_t length)
{
    return InstrumentEntry{sampleInstrument(packDeltaPcm, length),
                           encodeDeltaPcm(std::vector<int32_t>(size_t(length), 1), nullptr, false, false)};
}

// A partial stream with no tracks: nothing to render, but `length` frames to hold.
InstrumentEntry silentPartialSample(int32_t length)
{
    return InstrumentEntry{sampleInstrument(packPartialStream, length),
                           encodePartialSample(PartialStreamLayout{}, nullptr)};
}

InstrumentEntry deviceWithParameters(size_t bytes)
{
    InstrumentEntry entry{deviceInstrument(), encodeDeviceChunk(std::vector<uint8_t>(bytes, 7))};
    return entry;
}

// One track of 40 points a hop of 64 frames apart: some 2,500 steps of synthesis.
InstrumentEntry shortPartialSample()
{
    PartialStreamLayout layout;
    layout.sourceLength = 4000;
    layout.windowLength = 256;
    layout.overlap = 4;
    layout.tracks = {std::vector<StoredPartialPoint>(40, StoredPartialPoint{3000, 180, 0})};
    return InstrumentEntry{sampleInstrument(packPartialStream, 3000), encodePartialSample(layout, nullptr)};
}

LoadFailure loadFailure(const std::vector<uint8_t>& image, const LoadLimits& limits = LoadLimits{})
{
    LoadedPlayer player;
    LoadFailure failure = LoadFailure::none;
    loadModule(*player, image.data(), int32_t(image.size()), &failure, limits);
    return failure;
}

} // namespace

TEST(LoadBudget, CraftedImagesBeyondTheBudgetAreRefusedAsTooLarge)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    const Case cases[] = {
        // 99 x (400,000 frames x 16 bytes) = 634 MB of frames and planes from a 200 KB image.
        {"99 IMA slots on one 200 KB sample", sharingImage(imaSample(400000), 99)},
        // 99 x 300,000 frames = 475 MB from a 300 KB image.
        {"99 delta slots on one sample spanning the image", sharingImage(deltaSample(300000), 99)},
        // 99 x 250,000 frames: within the partial frames the 120 KB image allows, 397 MB all the same.
        {"99 partial slots on one empty stream", sharingImage(silentPartialSample(250000), 99, 120000)},
        // The 200 KB image would allow 4 x 10^8 steps by its size alone.
        {"one partial stream charged 3 x 10^8 steps", sharingImage(laboriousPartialSample(), 1, 200000)},
        // 99 x 2.8 MB of parameters = 277 MB from a 2.8 MB image.
        {"99 device slots on one chunk of parameters", sharingImage(deviceWithParameters(2800000), 99)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadFailure(c.image), LoadFailure::overBudget) << c.name;
}

TEST(LoadBudget, TheSameKindOfImageWithinTheBudgetLoads)
{
    // 10 x 400,000 frames: 64 MB, a quarter of the budget; the partial stream's work fits.
    EXPECT_EQ(loadFailure(sharingImage(imaSample(400000), 10)), LoadFailure::none);
    EXPECT_EQ(loadFailure(sharingImage(silentPartialSample(250000), 10, 120000)), LoadFailure::none);
    EXPECT_EQ(sampleMemoryBytes(400000), 400000 * 8 + 2 * (400000 + 8192) * 4);
}

TEST(LoadBudget, MalformedImagesAreStillReportedAsMalformed)
{
    InstrumentEntry longDelta = deltaSample(10);
    longDelta.header.length = 1 << 30; // 10 bytes of data for a billion frames
    EXPECT_EQ(loadFailure(buildModuleImage(streamImageWith({longDelta}))), LoadFailure::malformed);
    EXPECT_EQ(loadFailure({1, 2, 3}), LoadFailure::malformed);
}

TEST(LoadBudget, SmallerLimitsRefuseWhatTheDefaultsLoadAsOverBudget)
{
    LoadLimits smallMemory;
    smallMemory.memory = int64_t(32) << 20;
    LoadLimits fewSteps;
    fewSteps.partialSteps = 1000;
    fewSteps.partialStepsFloor = 1000;
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        LoadLimits limits;
    };
    const Case cases[] = {
        // 10 x 400,000 frames: 64 MB, within the default 256 MB, beyond 32 MB.
        {"memory", sharingImage(imaSample(400000), 10), smallMemory},
        {"partial-stream synthesis", buildModuleImage(streamImageWith({shortPartialSample()})), fewSteps},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loadFailure(c.image), LoadFailure::none) << c.name;
        EXPECT_EQ(loadFailure(c.image, c.limits), LoadFailure::overBudget) << c.name;
    }
}

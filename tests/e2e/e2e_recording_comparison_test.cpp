// The rules by which the end-to-end tests judge a live recording against the offline render:
// what a live path may add (silence where the server ran dry) and what it may not (a changed,
// lost or extra frame).

#include "e2e/RecordingComparison.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tinysong::e2e;

// A reference with silence around 300 audible frames, none of them silent themselves.
std::vector<Frame> reference()
{
    // 100 silent frames first, so the audible part is frames 100 to 399. Left runs 1000..1299 and
    // right -500..-1397, so no audible frame is silent. 200 silent frames end it, 600 in all.
    std::vector<Frame> frames(100, Frame{0, 0});
    for (int k = 0; k < 300; ++k)
        frames.push_back(Frame{int16_t(1000 + k), int16_t(-500 - 3 * k)});
    frames.resize(frames.size() + 200, Frame{0, 0});
    return frames;
}

// What a recorder hears: some silence before the player starts, the render, silence after.
std::vector<Frame> recordingOf(const std::vector<Frame>& render, size_t before = 4410, size_t after = 8820)
{
    // The defaults are 4410 frames (0.1 s) of silence before and 8820 after.
    std::vector<Frame> recording(before, Frame{0, 0});
    recording.insert(recording.end(), render.begin(), render.end());
    recording.resize(recording.size() + after, Frame{0, 0});
    return recording;
}

// exact allows no difference. oneStep allows 1 step on at most 0.5 % of samples: 3 of the 600 in
// 300 frames.
const Limits exact{};
const Limits oneStep{1, 0.5};

TEST(RecordingComparison, aRecordingOfTheRenderPassesExactlyWhereverItStarts)
{
    const auto result = compareLive(reference(), recordingOf(reference()), exact);
    EXPECT_TRUE(result.passes(exact));
    // 4410 frames of leading silence plus the reference's own 100.
    EXPECT_EQ(result.start, 4410u + 100u);
    EXPECT_EQ(result.differences.compared, 300u);
    EXPECT_EQ(result.recordedAudibleFrames, 300u);
    EXPECT_EQ(result.gapCount, 0u);
}

TEST(RecordingComparison, silenceInsertedWhereTheServerRanDryIsAGapNotADifference)
{
    auto recording = recordingOf(reference());
    // 150 frames into the audible part. There the recording turns silent where the reference does
    // not, and the stretch after the 37 frames matches, so they count as a gap.
    const size_t middle = 4410 + 100 + 150;
    recording.insert(recording.begin() + std::ptrdiff_t(middle), 37, Frame{0, 0});
    const auto result = compareLive(reference(), recording, exact);
    EXPECT_TRUE(result.passes(exact));
    EXPECT_EQ(result.gapCount, 1u);
    EXPECT_EQ(result.gapFrames, 37u);
    // The gap is left out, so the audible length matches the reference.
    EXPECT_EQ(result.recordedAudibleFrames, 300u);
}

// apply spoils a recording; passesWithinOneStep is the verdict expected under oneStep.
struct Fault {
    const char* what;
    void (*apply)(std::vector<Frame>& recording);
    bool passesWithinOneStep;
};

// The recording index of reference frame 100, the first audible one.
constexpr size_t firstAudible = 4410 + 100;

// One step on one sample is 1 of 600 (0.17 %), within oneStep. A lost or doubled frame shifts the
// rest against neighbours whose right channel differs by 3 steps, so both fail.
const Fault faults[] = {
    {"one sample one step off", [](std::vector<Frame>& r) { r[firstAudible + 120].left += 1; }, true},
    {"one sample two steps off", [](std::vector<Frame>& r) { r[firstAudible + 120].right -= 2; }, false},
    {"a frame lost", [](std::vector<Frame>& r) { r.erase(r.begin() + std::ptrdiff_t(firstAudible + 200)); }, false},
    {"a frame played twice",
     [](std::vector<Frame>& r) { r.insert(r.begin() + std::ptrdiff_t(firstAudible + 200), r[firstAudible + 200]); },
     false},
    {"the last audible frames cut off", [](std::vector<Frame>& r) { r.resize(firstAudible + 250); }, false},
    {"sound after the end",
     [](std::vector<Frame>& r) {
         // 500 frames past the last audible frame, inside the trailing silence, so silentAfterEnd
         // fails.
         r[firstAudible + 300 + 500] = Frame{3, 3};
     },
     false},
    {"a silent frame in place of a sounding one",
     [](std::vector<Frame>& r) {
         // Not a gap: the single silent frame is followed by the next reference frame, which fails
         // stretchMatches against frame 10, so it is compared as a difference of about a thousand
         // steps.
         r[firstAudible + 10] = Frame{0, 0};
     },
     false},
};

// Each fault gets a fresh recording and is judged under both limits.
TEST(RecordingComparison, everyChangedLostOrExtraFrameFailsTheExactComparison)
{
    for (const Fault& fault : faults) {
        auto recording = recordingOf(reference());
        fault.apply(recording);
        EXPECT_FALSE(compareLive(reference(), recording, exact).passes(exact)) << fault.what;
        EXPECT_EQ(compareLive(reference(), recording, oneStep).passes(oneStep), fault.passesWithinOneStep)
            << fault.what;
    }
}

TEST(RecordingComparison, aSilentReferenceOrRecordingNeverPasses)
{
    // The same 1000 silent frames serve as a silent reference and as a silent recording.
    const std::vector<Frame> silence(1000, Frame{0, 0});
    EXPECT_TRUE(compareLive(silence, recordingOf(reference()), exact).referenceSilent);
    EXPECT_FALSE(compareLive(silence, recordingOf(reference()), exact).passes(exact));
    EXPECT_TRUE(compareLive(reference(), silence, exact).recordingSilent);
    EXPECT_FALSE(compareLive(reference(), silence, exact).passes(exact));
}

TEST(RecordingComparison, offlineRendersMustMatchInLengthAndFrameByFrame)
{
    EXPECT_TRUE(compareOffline(reference(), reference()).passes(exact));
    auto longer = reference();
    // One extra frame, even a silent one, fails on length whatever the limits.
    longer.push_back(Frame{0, 0});
    EXPECT_FALSE(compareOffline(reference(), longer).passes(oneStep));
    auto changed = reference();
    // Frame 150 is audible. One step on 1 of 1200 samples is 0.08 %, so it fails exact and passes
    // oneStep.
    changed[150].left += 1;
    const auto result = compareOffline(reference(), changed);
    EXPECT_FALSE(result.passes(exact));
    EXPECT_TRUE(result.passes(oneStep));
    EXPECT_EQ(result.differences.first, 150u);
    EXPECT_EQ(result.differences.samples, 1u);
}

} // namespace

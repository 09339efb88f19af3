#include "partial/PartialQuantizer.h"
#include "partial/PartialTracker.h"
#include "partial/PeakPicking.h"
#include "partial/TrackBudget.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tinysong::partial;

namespace {

constexpr double pi = 3.141592653589793;

SpectralPeak peak(double frequency, double amplitude)
{
    SpectralPeak p;
    p.frequency = frequency;
    p.amplitude = amplitude;
    return p;
}

TrackedPartial partialAt(int32_t first, int32_t length, double amplitude = 0.1)
{
    TrackedPartial partial;
    partial.firstFrame = first;
    partial.points.assign(size_t(length), peak(0.01, amplitude));
    return partial;
}

// Frame times follow the player's segments: frame 4 covers output frames 0..255 and reaches its
// values at 255; frame 3 at -1; 100 frames of sound need 4 + ceil(100 / 256) frames.
TEST(PartialFrames, TimesAndCountsFollowThePlayersSegments)
{
    EXPECT_EQ(frameTime(3, 256, 4), -1);
    EXPECT_EQ(frameTime(4, 256, 4), 255);
    EXPECT_EQ(frameTime(0, 256, 4), -769);
    EXPECT_EQ(frameCountFor(100, 256, 4), 5);
    EXPECT_EQ(frameCountFor(256, 256, 4), 5);
    EXPECT_EQ(frameCountFor(257, 256, 4), 6);
}

TEST(PartialTracker, FollowsGlidesBridgesGapsAndDropsShortPartials)
{
    // Frame by frame: a partial gliding up 1% per frame, missing at frame 3; a second partial at
    // 0.2 for frames 0..5; a stray peak at frame 2 only.
    std::vector<std::vector<SpectralPeak>> frames(6);
    for (int32_t k = 0; k < 6; ++k) {
        if (k != 3)
            frames[size_t(k)].push_back(peak(0.05 * std::pow(1.01, k), 0.5));
        frames[size_t(k)].push_back(peak(0.2, 0.1));
    }
    frames[2].push_back(peak(0.3, 0.2));
    PartialTrackerSettings settings;
    const std::vector<TrackedPartial> partials = trackPartials(frames, settings);
    ASSERT_EQ(partials.size(), 2u);
    EXPECT_EQ(partials[0].firstFrame, 0);
    ASSERT_EQ(partials[0].points.size(), 6u);
    EXPECT_NEAR(partials[0].points[3].frequency, 0.05 * (std::pow(1.01, 2) + std::pow(1.01, 4)) / 2, 1e-12)
        << "the gap is bridged halfway";
    EXPECT_NEAR(partials[0].points[3].amplitude, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(partials[1].points.front().frequency, 0.2);
    EXPECT_EQ(partials[1].points.size(), 6u);

    settings.maximumGapFrames = 0;
    const std::vector<TrackedPartial> strict = trackPartials(frames, settings);
    ASSERT_EQ(strict.size(), 2u) << "the glide breaks at frame 3: 0..2 stays (3 frames), 4..5 is too short";
    EXPECT_EQ(strict[0].points.size(), 3u);
    EXPECT_EQ(strict[1].points.size(), 6u);
}

TEST(PartialTracker, LeadInAndHoldCoverTheFramesOutsideTheSound)
{
    std::vector<TrackedPartial> partials = {partialAt(3, 5), partialAt(6, 3), partialAt(0, 4)};
    addLeadIn(partials, 4);
    EXPECT_EQ(partials[0].firstFrame, 0);
    EXPECT_EQ(partials[0].leadIn, 3);
    EXPECT_EQ(partials[0].points.size(), 8u);
    EXPECT_EQ(partials[1].firstFrame, 6) << "born inside the sound: unchanged";
    EXPECT_EQ(partials[2].leadIn, 0);

    holdToEnd(partials, 8, 12, 1, 256);
    EXPECT_EQ(partials[0].lastFrame(), 11) << "sounding at the last analysed frame 8 - 1";
    EXPECT_EQ(partials[1].lastFrame(), 11);
    EXPECT_EQ(partials[2].lastFrame(), 3) << "ended long before";
}

// The budget keeps the worthiest partials that fit; packing shares a track between partials
// whose frames (including the fade-out frame after each) never overlap.
TEST(TrackBudget, KeepsTheWorthiestAndPacksTracksTightly)
{
    const std::vector<TrackedPartial> partials = {
        partialAt(0, 10, 0.5), // 0..10 with its fade-out frame
        partialAt(0, 4, 0.2), // 0..4
        partialAt(4, 4, 0.1), // 4..8: overlaps the previous one at frame 4
        partialAt(5, 5, 0.3), // 5..10
        partialAt(2, 3, 0.01), // 2..5: the weakest
    };
    const std::vector<TrackedPartial> kept = selectWithinBudget(partials, 20, 2);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].points.front().amplitude, 0.5);
    EXPECT_EQ(kept[1].points.front().amplitude, 0.2);
    EXPECT_EQ(kept[2].points.front().amplitude, 0.3);

    const auto tracks = packIntoTracks(kept, 20);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].size(), 2u) << "frames 0..4, then 5..10 in the same track";

    const auto all = packIntoTracks(partials, 20);
    EXPECT_EQ(all.size(), 4u) << "frame 4 has four partials sounding or fading";
    // A partial that runs to the last frame needs no fade-out frame.
    EXPECT_EQ(occupiedEnd(partialAt(5, 5), 10), 9);
    EXPECT_EQ(occupiedEnd(partialAt(5, 4), 10), 9);
    EXPECT_EQ(occupiedEnd(partialAt(5, 3), 10), 8);
}

// Births, sounding frames, silent frames (repeating the neighbouring values so their delta bytes
// are 0) and the fade-out frame after each partial. With phase lock the stored frequencies move
// toward the measured phases (all 0 here, so far off), but never by more than 2% or 0.25 / 1024
// cycles per sample.
TEST(PartialQuantizer, SilentFramesRepeatValuesAndDeathFollowsTheLastPoint)
{
    TrackedPartial first = partialAt(1, 2, 0.25);
    TrackedPartial second = partialAt(5, 2, 0.125);
    second.points.assign(2, peak(0.02, 0.125));
    PartialQuantizerSettings settings;
    settings.frameCount = 10;
    settings.amplitudeScale = float(playerAmplitude(0.25, 1024));
    settings.phaseLock = false;
    const auto tracks = quantizeTracks({{first, second}}, settings);
    ASSERT_EQ(tracks.size(), 1u);
    const auto& points = tracks[0];
    ASSERT_EQ(points.size(), 8u) << "frames 0..6 and the fade-out frame 7";
    const uint16_t low = uint16_t(std::nearbyint(0.01 * 65535));
    const uint16_t high = uint16_t(std::nearbyint(0.02 * 65535));
    const uint16_t expectedFrequency[8] = {low, low, low, low, low, high, high, high};
    const uint16_t expectedAmplitude[8] = {0, 255, 255, 0, 0, 128, 128, 0};
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(points[k].amplitude, expectedAmplitude[k]) << "frame " << k;
        EXPECT_NEAR(points[k].frequency, expectedFrequency[k], 1) << "frame " << k;
    }
    EXPECT_NEAR(playerOmega(32768, 44100), pi, 1e-4);

    settings.phaseLock = true;
    const auto locked = quantizeTracks({{first, second}}, settings)[0];
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(locked[k].amplitude, expectedAmplitude[k]) << "frame " << k;
        EXPECT_LE(std::abs(locked[k].frequency - expectedFrequency[k]), 0.02 * expectedFrequency[k] + 0.5)
            << "frame " << k;
    }
}

} // namespace

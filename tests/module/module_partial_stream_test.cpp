#include "ModuleFixtures.h"

#include "module/PartialStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

constexpr double pi = 3.141592653589793;

// Renders a stream into the left half of frameCount frames that start out as `fill`.
std::vector<StereoFrame> render(const std::vector<uint8_t>& bytes, int32_t frameCount, float fill = 0.0f,
                                bool* ok = nullptr)
{
    std::vector<StereoFrame> frames(size_t(frameCount), StereoFrame{fill, fill});
    const bool decoded = decodePartialStream(bytes.data(), int64_t(bytes.size()), frames.data(), 0, frameCount);
    if (ok != nullptr)
        *ok = decoded;
    else
        EXPECT_TRUE(decoded);
    return frames;
}

std::vector<StereoFrame> render(const PartialStreamLayout& layout, int32_t frameCount)
{
    return render(encodePartialStream(layout), frameCount);
}

// windowLength 4 and overlap 1: e = n = 4 output frames per track frame, norm 1, and only
// track frame 0 lies before output time 0.
PartialStreamLayout smallWindowLayout(std::vector<std::vector<StoredPartialPoint>> tracks)
{
    PartialStreamLayout layout;
    layout.analysisRate = 44100;
    layout.sourceLength = 64;
    layout.windowLength = 4;
    layout.overlap = 1;
    layout.tracks = std::move(tracks);
    return layout;
}

double decibels(double amplitude)
{
    return amplitude < 0.00001 ? 0.0 : 20.0 * (std::log(100000.0 * amplitude) * 0.4342944819);
}

double omegaOf(uint16_t storedFrequency)
{
    const float hertz = float(storedFrequency / 65535.0 * 44100);
    return 2.0 * pi * (hertz / 44100.0);
}

// The value of one output frame in closed form: phase, and level in decibels.
double closedForm(double theta, double level)
{
    return std::sin(theta) * std::pow(10.0, 0.05 * level) * 0.00001;
}

int lastNonZero(const std::vector<StereoFrame>& frames)
{
    int last = -1;
    for (size_t q = 0; q < frames.size(); ++q) {
        if (frames[q].left != 0.0f)
            last = int(q);
    }
    return last;
}

TEST(PartialStream, BirthWithoutPhasesReachesMinusPiAtTheSegmentEnd)
{
    const uint16_t frequency = 6553; // about 0.1 cycles per output frame
    // Frame 0 (before output time 0) is silent; the partial is born on frame 1 at full
    // amplitude, climbing from 0 dB to dB(1) in four steps.
    const auto frames = render(smallWindowLayout({{{frequency, 0, 0}, {frequency, 255, 0}}}), 16);
    const double omega = omegaOf(frequency);
    const double top = decibels(1.0);
    for (int i = 1; i <= 4; ++i) {
        const double expected = closedForm(-pi - (4 - i) * omega, top * i / 4);
        EXPECT_NEAR(frames[i - 1].left, expected, 1e-6) << "output frame " << i - 1;
    }
    EXPECT_NEAR(frames[3].left, 0.0, 1e-9); // sin(-pi) at full level
    EXPECT_EQ(frames[4].left, 0.0f); // the track ends without a death
}

TEST(PartialStream, BirthWithPhaseReachesItAtTheSegmentEnd)
{
    PartialStreamLayout layout = smallWindowLayout({{{6553, 0, 0}, {6553, 255, 64}}});
    layout.hasPhases = true;
    const auto frames = render(layout, 16);
    const double phi = double(float(64 / 255.0 * 2.0 * pi));
    EXPECT_NEAR(frames[3].left, closedForm(phi, decibels(1.0)), 1e-6);
    EXPECT_NEAR(frames[0].left, closedForm(phi - 3 * omegaOf(6553), decibels(1.0) / 4), 1e-6);
}

TEST(PartialStream, DeathFadesAtThePreviousFrequency)
{
    // Born on frame 1, then a frequency of 0.5 cycles per frame or more on frame 2: silent,
    // so the partial dies there, fading out at frame 1's frequency.
    const uint16_t frequency = 3000;
    const auto frames = render(smallWindowLayout({{{frequency, 0, 0}, {frequency, 255, 0}, {40000, 255, 0}}}), 16);
    const double omega = omegaOf(frequency);
    const double top = decibels(1.0);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(frames[3 + i].left, closedForm(-pi + i * omega, top * (4 - i) / 4), 1e-6) << i;
    EXPECT_EQ(frames[7].left, 0.0f); // the final frame of a death is at 0 dB and adds nothing
}

PartialStreamLayout overlapFourLayout(int trackFrames, float timeScale)
{
    PartialStreamLayout layout;
    layout.analysisRate = 44100;
    layout.sourceLength = 2000;
    layout.windowLength = 1024;
    layout.overlap = 4;
    layout.timeScale = timeScale;
    layout.tracks = {std::vector<StoredPartialPoint>(size_t(trackFrames), StoredPartialPoint{1000, 200, 0})};
    return layout;
}

TEST(PartialStream, OverlapFourPlacesTheFirstFramesBeforeTimeZero)
{
    struct Case {
        int trackFrames;
        float timeScale;
        int lastWritten; // last output frame reached, -1 for none
    };
    const Case cases[] = {
        {4, 1.0f, -1}, // frames 0..3 lie wholly before time 0
        {5, 1.0f, 255}, // frame 4's segment starts at output frame 0
        {6, 1.0f, 511}, {3, 3.0f, 255}, // n = 768: frame 2's segment starts at -512
        {4, 3.0f, 511}, // frame 3's at -256
        {5, 3.0f, 767}, // frame 4's at 0
    };
    for (const Case& c : cases) {
        const auto frames = render(overlapFourLayout(c.trackFrames, c.timeScale), 6000);
        EXPECT_EQ(lastNonZero(frames), c.lastWritten) << c.trackFrames << " frames, timeScale " << c.timeScale;
    }
}

TEST(PartialStream, OverlappingSegmentsAddUp)
{
    // With timeScale 3, output frame 100 gets contributions from frames 2, 3 and 4.
    const auto both = render(overlapFourLayout(5, 3.0f), 6000);
    const auto upToThree = render(overlapFourLayout(4, 3.0f), 6000);
    EXPECT_NE(both[100].left, upToThree[100].left);
    EXPECT_EQ(both[600].left != 0.0f, true);
}

TEST(PartialStream, TinyTimeScaleRendersNothing)
{
    PartialStreamLayout layout = overlapFourLayout(8, 0.001f); // n = 0.256 truncates to 0
    layout.sourceLength = 1000000; // outputLength 1000
    EXPECT_EQ(lastNonZero(render(layout, 2000)), -1);
}

TEST(PartialStream, OutputLengthAgainstTheInstrumentLength)
{
    PartialStreamLayout layout = overlapFourLayout(12, 1.0f);
    layout.sourceLength = 300;
    // Shorter than the instrument: frames past outputLength keep their value.
    const auto longer = render(encodePartialStream(layout), 400, 7.0f);
    EXPECT_NE(longer[299].left, 7.0f);
    for (int q = 300; q < 400; ++q)
        ASSERT_EQ(longer[q].left, 7.0f) << q;
    // Longer than the instrument: cut off, the frames that remain are the same.
    const auto cut = render(layout, 200);
    for (int q = 0; q < 200; ++q)
        ASSERT_EQ(cut[q].left, longer[q].left) << q;
}

TEST(PartialStream, StreamCutShortRepeatsTheLastValues)
{
    // The amplitude plane is the last one: cutting its last two bytes makes frames 2 and 3
    // repeat frame 1's amplitude.
    PartialStreamLayout cutLayout = smallWindowLayout({{{3000, 40, 0}, {3000, 90, 0}, {3000, 10, 0}, {3000, 250, 0}}});
    PartialStreamLayout repeated = smallWindowLayout({{{3000, 40, 0}, {3000, 90, 0}, {3000, 90, 0}, {3000, 90, 0}}});
    std::vector<uint8_t> bytes = encodePartialStream(cutLayout);
    bytes.resize(bytes.size() - 2);
    const auto cut = render(bytes, 16);
    const auto expected = render(repeated, 16);
    for (int q = 0; q < 16; ++q)
        EXPECT_EQ(cut[q].left, expected[q].left) << q;
}

TEST(PartialStream, ParsesThePlanesAndConvertsThePoints)
{
    PartialStreamLayout layout = smallWindowLayout({{{65535, 65535, 255}, {1, 2, 3}}, {{300, 0, 0}}});
    layout.wideAmplitudes = true;
    layout.hasPhases = true;
    layout.amplitudeScale = 0.5f;
    const std::vector<uint8_t> bytes = encodePartialStream(layout);
    EXPECT_EQ(bytes.size(), size_t(33 + 4 * 2 + 2 * 3 + 2 * 3 + 3)); // the parse ends at the byte count
    PartialStream stream;
    ASSERT_TRUE(parsePartialStream(bytes.data(), int64_t(bytes.size()), stream));
    ASSERT_EQ(std::vector<int32_t>(stream.trackLengths.begin(), stream.trackLengths.end()),
              (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(stream.points[0].frequency, 44100.0f);
    EXPECT_EQ(stream.points[0].amplitude, 0.5f);
    EXPECT_EQ(stream.points[0].phase, float(2.0 * pi));
    EXPECT_EQ(stream.points[1].frequency, float(1 / 65535.0 * 44100));
    EXPECT_EQ(stream.points[1].amplitude, float(2 / 65535.0 * 0.5));
    EXPECT_EQ(stream.points[2].frequency, float(300 / 65535.0 * 44100));
}

TEST(PartialStream, MalformedStreamsAreRejected)
{
    const PartialStreamLayout good = smallWindowLayout({{{3000, 40, 0}, {3000, 90, 0}}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto with = [&](auto change) {
        PartialStreamLayout layout = good;
        change(layout);
        return encodePartialStream(layout);
    };
    auto patched = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> bytes = encodePartialStream(good);
        storeI32(bytes.data() + offset, value);
        return bytes;
    };
    const Case cases[] = {
        {"overlap 0", with([](PartialStreamLayout& s) { s.overlap = 0; })},
        {"negative overlap", with([](PartialStreamLayout& s) { s.overlap = -4; })},
        {"window length 0", with([](PartialStreamLayout& s) { s.windowLength = 0; })},
        {"infinite time scale", with([](PartialStreamLayout& s) { s.timeScale = INFINITY; })},
        {"not-a-number amplitude scale", with([](PartialStreamLayout& s) { s.amplitudeScale = NAN; })},
        {"hop scaled past int32", with([](PartialStreamLayout& s) { s.timeScale = 1e10f; })},
        {"negative track count", patched(24, -1)},
        {"more tracks than bytes", patched(24, 1000)},
        {"amplitudes beyond the float range", with([](PartialStreamLayout& s) {
             s.amplitudeScale = 3e38f; // with norm 4 the values pass 3.4e38
             s.windowLength = 1;
             s.tracks = {std::vector<StoredPartialPoint>(8, StoredPartialPoint{3000, 255, 0})};
         })},
    };
    for (const Case& c : cases) {
        bool ok = true;
        render(c.bytes, 16, 0.0f, &ok);
        EXPECT_FALSE(ok) << c.name;
    }
    // A forged track length: the lengths' first plane says 200 frames in a 40-byte stream.
    std::vector<uint8_t> forged = encodePartialStream(good);
    forged[33] = 200;
    bool ok = true;
    render(forged, 16, 0.0f, &ok);
    EXPECT_FALSE(ok) << "more points than bytes";
    // With no points at all the window fields are never used.
    PartialStreamLayout empty = good;
    empty.tracks = {{}};
    empty.overlap = 0;
    render(encodePartialStream(empty), 16, 0.0f, &ok);
    EXPECT_TRUE(ok);
}

} // namespace

#include "module/PartialRenderQueue.h"

namespace {

TEST(PartialRenderQueue, SameBitsWhateverTheNumberOfWorkers)
{
    // Six streams into the two channels of three samples; one worker, then four.
    std::vector<std::vector<uint8_t>> streams;
    for (int s = 0; s < 6; ++s) {
        PartialStreamLayout layout = overlapFourLayout(20 + 7 * s, s == 2 ? 3.0f : 1.0f);
        layout.pitchScale = s == 2 ? 0.75f : 1.0f;
        layout.tracks.push_back(std::vector<StoredPartialPoint>(
            size_t(15 + s), StoredPartialPoint{uint16_t(2500 + 300 * s), uint16_t(90 + s), 0}));
        layout.tracks.back()[5].amplitude = 0; // a death and a rebirth
        streams.push_back(encodePartialStream(layout));
    }
    auto renderAll = [&](int workers) {
        std::vector<std::vector<StereoFrame>> samples(3, std::vector<StereoFrame>(6000, StereoFrame{0, 0}));
        std::vector<PartialJob> jobs;
        for (int s = 0; s < 6; ++s) {
            PartialJob job{PartialStream{}, PartialTiming{}, samples[size_t(s / 2)].data(), s % 2, 0};
            EXPECT_TRUE(parsePartialStream(streams[size_t(s)].data(), int64_t(streams[size_t(s)].size()), job.stream));
            EXPECT_TRUE(partialTiming(job.stream, 6000, job.timing));
            job.steps = partialRenderSteps(job.stream, job.timing);
            jobs.push_back(std::move(job));
        }
        EXPECT_TRUE(renderPartialJobs(jobs.data(), int(jobs.size()), workers));
        return samples;
    };
    const auto alone = renderAll(1);
    const auto shared = renderAll(4);
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_NE(alone[s][100].left, 0.0f);
        EXPECT_NE(alone[s][100].right, 0.0f);
        ASSERT_EQ(std::memcmp(alone[s].data(), shared[s].data(), 6000 * sizeof(StereoFrame)), 0) << "sample " << s;
    }
}

} // namespace

namespace {

// The rendering written out plainly: every contribution computed with the C library's sin and
// exp2 and added to its frame on the spot. The decoder computes its contributions in batches
// with a vector sine and must give the same bits.
bool plainRender(const PartialStream& stream, const PartialTiming& timing, std::vector<float>& out)
{
    const int32_t n = timing.framesPerPoint;
    out.assign(size_t(timing.outputLimit), 0.0f);
    size_t first = 0;
    for (int32_t length : stream.trackLengths) {
        const PartialPoint* points = stream.points.data() + first;
        first += size_t(length);
        int64_t p = 0;
        double previousAmplitude = 0.0, previousOmega = 0.0, theta = 0.0;
        auto wrap = [](double& t) {
            while (t < -pi)
                t += 2.0 * pi;
            while (t >= pi)
                t -= 2.0 * pi;
        };
        for (int32_t k = 0; k < length; ++k) {
            p = k < stream.overlap ? (int64_t(k) - stream.overlap) * timing.hop : (k == stream.overlap ? 0 : p);
            if (k >= stream.overlap && p >= timing.outputLimit)
                break;
            const double f = points[k].frequency / double(stream.analysisRate) * double(stream.pitchScale);
            double omega = 0.0, amplitude = 0.0;
            if (f >= 0.0 && f < 0.5) {
                omega = 2.0 * pi * f;
                amplitude = points[k].amplitude;
            }
            if (amplitude > 0.0 || previousAmplitude > 0.0) {
                if (previousAmplitude <= 0.0) {
                    theta = (stream.hasPhases() ? double(points[k].phase) : -pi) - n * omega;
                    wrap(theta);
                    previousOmega = omega;
                } else if (amplitude <= 0.0) {
                    omega =
                        2.0 * pi * (points[k - 1].frequency / double(stream.analysisRate) * double(stream.pitchScale));
                }
                const double start = decibels(previousAmplitude);
                const double decibelStep = (decibels(amplitude) - start) / n;
                const double omegaStep = (omega - previousOmega) / n;
                double level = start, w = previousOmega;
                for (int32_t i = 1; i <= n; ++i) {
                    level += decibelStep;
                    w += omegaStep;
                    theta += w;
                    wrap(theta);
                    const int64_t q = p + i - 1;
                    if (q >= 0 && q < timing.outputLimit && level >= 0.00001) {
                        const double value =
                            std::sin(theta) * std::exp2(0.05 * level * 3.321928094887362) * 0.00001 * timing.norm;
                        if (!(std::fabs(value) <= FLT_MAX))
                            return false;
                        out[size_t(q)] += float(value);
                    }
                }
            }
            p += n;
            previousOmega = omega;
            previousAmplitude = amplitude;
        }
    }
    for (float value : out)
        if (!std::isfinite(value))
            return false;
    return true;
}

// Many overlapping tracks with births, deaths, frequencies past the band edge, stored phases.
PartialStreamLayout busyLayout(uint32_t seed, float amplitudeScale, int32_t windowLength)
{
    PartialStreamLayout layout;
    layout.sourceLength = 20000;
    layout.windowLength = windowLength;
    layout.overlap = 4;
    layout.timeScale = 1.5f;
    layout.pitchScale = 0.875f;
    layout.hasPhases = true;
    layout.wideAmplitudes = true;
    layout.amplitudeScale = amplitudeScale;
    std::mt19937 random(seed);
    for (int t = 0; t < 40; ++t) {
        std::vector<StoredPartialPoint> track;
        uint16_t frequency = uint16_t(random() % 40000);
        for (int k = 0; k < 60; ++k) {
            frequency = uint16_t(std::min<uint32_t>(65535, frequency + random() % 200));
            const uint16_t amplitude = random() % 7 == 0 ? 0 : uint16_t(random() % 65536);
            track.push_back(StoredPartialPoint{frequency, amplitude, uint8_t(random())});
        }
        layout.tracks.push_back(track);
    }
    return layout;
}

TEST(PartialStream, RendersBitForBitAsEachContributionAddedOnTheSpot)
{
    // Close to a million contributions; then, with a window of 4 (one frame per point, norm 1),
    // amplitudes that bring values and their sums to either side of FLT_MAX, which both must
    // reject or accept alike.
    struct Case {
        float amplitudeScale;
        int32_t windowLength;
    } cases[] = {{1.0f, 1024}, {0.001f, 1024}, {1e36f, 4}, {1e38f, 4}, {3.4e38f, 4}};
    int rejected = 0;
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = encodePartialStream(busyLayout(11, c.amplitudeScale, c.windowLength));
        PartialStream stream;
        PartialTiming timing;
        ASSERT_TRUE(parsePartialStream(bytes.data(), int64_t(bytes.size()), stream));
        ASSERT_TRUE(partialTiming(stream, 40000, timing));
        std::vector<float> expected;
        const bool plainAccepts = plainRender(stream, timing, expected);

        bool ok = false;
        const auto frames = render(bytes, 40000, 0.0f, &ok);
        ASSERT_EQ(ok, plainAccepts) << "amplitude scale " << c.amplitudeScale;
        if (!ok) {
            ++rejected;
            continue;
        }
        ASSERT_EQ(int64_t(expected.size()), timing.outputLimit);
        int mismatches = 0;
        for (size_t q = 0; q < expected.size(); ++q)
            if (std::bit_cast<uint32_t>(frames[q].left) != std::bit_cast<uint32_t>(expected[q]) && ++mismatches <= 3)
                ADD_FAILURE() << "frame " << q << ": " << frames[q].left << " instead of " << expected[q];
        EXPECT_EQ(mismatches, 0) << "amplitude scale " << c.amplitudeScale;
        EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](float v) { return v != 0.0f; }), 50);
    }
    EXPECT_GT(rejected, 0);
    EXPECT_LT(rejected, 3);
}

} // namespace

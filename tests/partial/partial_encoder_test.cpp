#include "partial/PartialEncoder.h"
#include "partial/PartialEvaluation.h"
#include "partial/TestSounds.h"

#include "module/PartialStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <stdexcept>

using namespace tinysong;
using namespace tinysong::partial;

namespace {

constexpr double pi = 3.141592653589793;

PartialStream parse(const std::vector<uint8_t>& bytes)
{
    PartialStream stream;
    EXPECT_TRUE(parsePartialStream(bytes.data(), int64_t(bytes.size()), stream));
    return stream;
}

double rms(const std::vector<float>& samples, size_t begin, size_t end)
{
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The track whose points carry the most amplitude in total.
int32_t loudestTrack(const PartialStream& stream, size_t& firstPoint)
{
    int32_t best = -1;
    double bestSum = -1;
    size_t first = 0;
    for (int32_t t = 0; t < stream.trackCount; ++t) {
        double sum = 0;
        for (int32_t k = 0; k < stream.trackLengths[size_t(t)]; ++k)
            sum += stream.points[first + size_t(k)].amplitude;
        if (sum > bestSum) {
            bestSum = sum;
            best = t;
            firstPoint = first;
        }
        first += size_t(stream.trackLengths[size_t(t)]);
    }
    return best;
}

struct SineCase {
    double hertz;
    double amplitude;
    int32_t sampleRate;
};

class StableSine : public ::testing::TestWithParam<SineCase> {};

// A steady sine comes back as one partial at its frequency (within 0.5% or 1 Hz) and level
// (within 0.3 dB), renders at that level from its first sample on, and in phase with the source.
TEST_P(StableSine, ComesBackAtItsFrequencyLevelAndPhase)
{
    const SineCase c = GetParam();
    const int32_t frames = c.sampleRate; // one second
    const std::vector<float> source = makeSine(c.hertz, c.amplitude, frames, c.sampleRate);
    PartialEncoderOptions options;
    PartialEncoderReport report;
    const std::vector<uint8_t> bytes = encodePartialStream(source.data(), frames, c.sampleRate, options, &report);
    const PartialStream stream = parse(bytes);
    ASSERT_GE(stream.trackCount, 1);
    EXPECT_EQ(stream.analysisRate, c.sampleRate);
    EXPECT_EQ(stream.sourceLength, frames);
    EXPECT_EQ(stream.windowLength, 1024);
    EXPECT_EQ(stream.overlap, 4);
    EXPECT_EQ(stream.pitchScale, 1.0f);
    EXPECT_EQ(stream.timeScale, 1.0f);

    size_t first = 0;
    const int32_t track = loudestTrack(stream, first);
    const int32_t length = stream.trackLengths[size_t(track)];
    EXPECT_GE(length, 4 + frames / 256); // covers the whole sound
    // The stored frequency steps between neighbouring codes to keep the phase; on average it
    // is the sine's.
    const double step = c.sampleRate / 65535.0;
    double sum = 0;
    for (int32_t k = 4; k < length; ++k) {
        const PartialPoint& point = stream.points[first + size_t(k)];
        EXPECT_NEAR(point.frequency, c.hertz, std::max(2.0 * step, 0.002 * c.hertz)) << "frame " << k;
        EXPECT_NEAR(decibels(point.amplitude / 256.0 / c.amplitude), 0.0, 0.3) << "frame " << k;
        sum += point.frequency;
    }
    EXPECT_NEAR(sum / (length - 4), c.hertz, std::max(step, 0.001 * c.hertz));

    const std::vector<float> rendering = renderWithPlayer(bytes, frames);
    EXPECT_NEAR(decibels(rms(rendering, 0, 256) / rms(source, 0, 256)), 0.0, 0.5);
    EXPECT_NEAR(decibels(rms(rendering, 0, size_t(frames)) / rms(source, 0, size_t(frames))), 0.0, 0.3);
    EXPECT_GT(signalToNoiseDb(source.data(), rendering.data(), 512, 0), 20.0) << "the first 512 frames";
    EXPECT_GT(signalToNoiseDb(source.data(), rendering.data(), frames, 0), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StableSine,
                         ::testing::Values(SineCase{440.0, 0.5, 44100}, SineCase{1000.0, 0.9, 44100},
                                           SineCase{110.0, 0.3, 44100}, SineCase{3000.0, 0.25, 22050},
                                           SineCase{523.25, 0.5, 8363}, SineCase{15000.0, 0.5, 44100}));

TEST(PartialEncoder, TracksTwoPartialsApart)
{
    std::vector<float> source = makeSine(440.0, 0.4, 44100, 44100);
    const std::vector<float> fifth = makeSine(660.0, 0.1, 44100, 44100);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] += fifth[i];
    const PartialStream stream = parse(encodePartialStream(source.data(), 44100, 44100, {}));
    ASSERT_EQ(stream.trackCount, 2);
    // Tracks come in order of birth, then frequency: both start with the sound.
    size_t first = 0;
    const double expected[2][2] = {{440.0, 0.4}, {660.0, 0.1}};
    for (int32_t t = 0; t < 2; ++t) {
        const PartialPoint& middle = stream.points[first + 80];
        EXPECT_NEAR(middle.frequency, expected[t][0], 1.5);
        EXPECT_NEAR(decibels(middle.amplitude / 256.0 / expected[t][1]), 0.0, 0.3);
        first += size_t(stream.trackLengths[size_t(t)]);
    }
}

// An exponentially decaying tone: its stored amplitudes fall and the rendering follows the
// source's envelope (within 1 dB) until it drops out under the 8-bit amplitude steps.
TEST(PartialEncoder, DecayingToneDecays)
{
    const int32_t rate = 44100;
    const int32_t frames = 2 * rate;
    std::vector<float> source = makeSine(660.0, 0.8, frames, rate);
    const double decayPerSecond = 30.0; // dB
    for (int32_t i = 0; i < frames; ++i)
        source[size_t(i)] *= float(std::pow(10.0, -decayPerSecond * i / rate / 20.0));
    const std::vector<uint8_t> bytes = encodePartialStream(source.data(), frames, rate, {});
    const PartialStream stream = parse(bytes);
    ASSERT_EQ(stream.trackCount, 1);
    for (int32_t k = 5; k < stream.trackLengths[0] - 1; ++k)
        EXPECT_LE(stream.points[size_t(k)].amplitude, stream.points[size_t(k - 1)].amplitude) << "frame " << k;

    const std::vector<float> rendering = renderWithPlayer(bytes, frames);
    for (int32_t second = 0; second < 4; ++second) {
        const size_t begin = size_t(second) * size_t(rate) / 4;
        const size_t end = begin + size_t(rate) / 4;
        EXPECT_NEAR(decibels(rms(rendering, begin, end) / rms(source, begin, end)), 0.0, 1.0)
            << "quarter second " << second;
    }
}

// A tone that starts in the middle of the sample starts there in the rendering too: a frame's
// values are reached at the end of its segment, (k - 3) x 256 - 1, so the attack may lead the
// source by at most the analysis window's reach.
TEST(PartialEncoder, LateOnsetStaysInPlace)
{
    const int32_t rate = 44100;
    const int32_t frames = rate;
    const int32_t onset = 20000;
    std::vector<float> source(size_t(frames), 0.0f);
    const std::vector<float> tone = makeSine(880.0, 0.5, frames - onset, rate);
    std::copy(tone.begin(), tone.end(), source.begin() + onset);
    PartialEncoderOptions options;
    options.analysisWindow = 1024;
    const std::vector<float> rendering =
        renderWithPlayer(encodePartialStream(source.data(), frames, rate, options), frames);
    EXPECT_LT(rms(rendering, 0, onset - 512), 1e-6);
    EXPECT_LT(decibels(rms(rendering, onset - 512, onset) / rms(source, onset, onset + 512)), -10.0);
    EXPECT_NEAR(decibels(rms(rendering, onset + 512, size_t(frames)) / rms(source, onset + 512, size_t(frames))), 0.0,
                0.5);
}

// A sound shorter than any analysis window is still analysed from the frames that see most
// of it.
TEST(PartialEncoder, SoundShorterThanTheWindowIsStillHeard)
{
    const std::vector<float> blip = makeSine(700.0, 0.5, 300, 8363);
    const std::vector<uint8_t> bytes = encodePartialStream(blip.data(), 300, 8363, {});
    EXPECT_GE(parse(bytes).trackCount, 1);
    const std::vector<float> rendering = renderWithPlayer(bytes, 300);
    EXPECT_NEAR(decibels(rms(rendering, 0, 300) / rms(blip, 0, 300)), 0.0, 3.0);
}

TEST(PartialEncoder, SilenceEncodesToNoTracks)
{
    for (int32_t frames : {0, 1, 5000}) {
        const std::vector<float> silence(size_t(frames), 0.0f);
        PartialEncoderReport report;
        const std::vector<uint8_t> bytes = encodePartialStream(silence.data(), frames, 44100, {}, &report);
        EXPECT_EQ(bytes.size(), 33u) << frames << " frames";
        EXPECT_EQ(parse(bytes).trackCount, 0);
        EXPECT_EQ(report.trackCount, 0);
        EXPECT_EQ(report.byteCount, 33);
    }
}

// The stream is exactly as long as its header says: 33 bytes, 4 per track, and 2 + 1 (+1 wide)
// (+1 phases) per point; and it renders what the report promises.
TEST(PartialEncoder, StreamParsesToItsByteCount)
{
    const TestSound pluck = makePluck(22050);
    for (const bool wide : {false, true}) {
        for (const bool phases : {false, true}) {
            PartialEncoderOptions options;
            options.wideAmplitudes = wide;
            options.storePhases = phases;
            options.analysisWindow = 1024;
            PartialEncoderReport report;
            const std::vector<uint8_t> bytes =
                encodePartialStream(pluck.samples.data(), int32_t(pluck.samples.size()), 22050, options, &report);
            const PartialStream stream = parse(bytes);
            EXPECT_EQ(stream.streamFlags, (phases ? 1 : 0) | (wide ? 2 : 0));
            int64_t points = 0;
            for (int32_t length : stream.trackLengths)
                points += length;
            EXPECT_GT(points, 0);
            EXPECT_EQ(points, report.pointCount);
            EXPECT_EQ(stream.trackCount, report.trackCount);
            EXPECT_EQ(int64_t(bytes.size()), 33 + 4 * stream.trackCount + points * (3 + wide + phases));
            EXPECT_EQ(int64_t(bytes.size()), report.byteCount);
            // No track runs past the frame whose segment covers the last sample.
            for (int32_t length : stream.trackLengths)
                EXPECT_LE(length, 4 + (stream.sourceLength + 255) / 256);
            // The loudest point takes the top amplitude code.
            float loudest = 0;
            for (const PartialPoint& point : stream.points)
                loudest = std::max(loudest, point.amplitude);
            EXPECT_FLOAT_EQ(loudest, stream.amplitudeScale);
        }
    }
}

TEST(PartialEncoder, TrackBudgetIsRespected)
{
    const TestSound pad = makePad(22050);
    for (const int32_t budget : {1, 3, 8, 20}) {
        PartialEncoderOptions options;
        options.maximumTracks = budget;
        options.analysisWindow = 2048;
        PartialEncoderReport report;
        const std::vector<uint8_t> bytes =
            encodePartialStream(pad.samples.data(), int32_t(pad.samples.size()), 22050, options, &report);
        EXPECT_EQ(parse(bytes).trackCount, budget) << "the pad has far more partials than any of these budgets";
        EXPECT_EQ(report.trackCount, budget);
        EXPECT_GE(report.partialsKept, budget);
    }
    PartialEncoderOptions none;
    none.maximumTracks = 0;
    const std::vector<uint8_t> bytes = encodePartialStream(makeBell().samples.data(), 44100, 44100, none);
    EXPECT_EQ(parse(bytes).trackCount, 0);
}

TEST(PartialEncoder, SameInputGivesSameBytesOnAnyThread)
{
    const TestSound pluck = makePluck();
    const TestSound bell = makeBell();
    auto encode = [](const TestSound& sound) {
        return encodePartialStream(sound.samples.data(), int32_t(sound.samples.size()), sound.sampleRate, {});
    };
    const std::vector<uint8_t> pluckBytes = encode(pluck);
    const std::vector<uint8_t> bellBytes = encode(bell);
    EXPECT_EQ(encode(pluck), pluckBytes);
    // Two encodings at once (FFTW plans are made under a lock; each encoding has its own).
    auto pluckLater = std::async(std::launch::async, encode, std::cref(pluck));
    auto bellLater = std::async(std::launch::async, encode, std::cref(bell));
    EXPECT_EQ(pluckLater.get(), pluckBytes);
    EXPECT_EQ(bellLater.get(), bellBytes);
}

TEST(PartialEncoder, BadInputIsRejected)
{
    const std::vector<float> samples(1000, 0.1f);
    auto encodeWith = [&samples](int32_t frames, int32_t rate, PartialEncoderOptions options) {
        return encodePartialStream(samples.data(), frames, rate, options);
    };
    EXPECT_THROW(encodeWith(-1, 44100, {}), std::invalid_argument);
    EXPECT_THROW(encodeWith(1000, 0, {}), std::invalid_argument);
    PartialEncoderOptions options;
    options.overlap = 3; // 1024 is no multiple of 3
    EXPECT_THROW(encodeWith(1000, 44100, options), std::invalid_argument);
    options = {};
    options.analysisWindow = 63;
    EXPECT_THROW(encodeWith(1000, 44100, options), std::invalid_argument);
    options.analysisWindow = maximumAnalysisWindow + 2; // a cost beyond any use
    EXPECT_THROW(encodeWith(1000, 44100, options), std::invalid_argument);
    options = {};
    options.maximumTracks = -1;
    EXPECT_THROW(encodeWith(1000, 44100, options), std::invalid_argument);
    std::vector<float> broken = samples;
    broken[500] = std::nanf("");
    EXPECT_THROW(encodePartialStream(broken.data(), 1000, 44100, {}), std::invalid_argument);
}

struct QualityCase {
    const char* name;
    double largestRatio; // stream bytes per 8-bit PCM byte
    double smallestSnrDb;
    double largestDistanceDb; // log-spectral distance
};

class SyntheticInstrument : public ::testing::TestWithParam<QualityCase> {};

// The synthetic instruments come back recognisable at a fraction of their 8-bit PCM size. The
// bounds sit a little under the figures measured when they were set, to catch regressions.
TEST_P(SyntheticInstrument, ComesBackCloseAtAFractionOfItsSize)
{
    const QualityCase c = GetParam();
    for (TestSound& sound : makeTestSounds()) {
        if (sound.name != c.name)
            continue;
        const int32_t frames = int32_t(sound.samples.size());
        const std::vector<uint8_t> bytes = encodePartialStream(sound.samples.data(), frames, sound.sampleRate, {});
        const PartialQuality quality = judgePartialStream(sound.samples.data(), frames, bytes);
        EXPECT_LT(quality.ratioToPcm8, c.largestRatio);
        EXPECT_GT(quality.snrDb, c.smallestSnrDb);
        EXPECT_LT(quality.spectralDistanceDb, c.largestDistanceDb);
        return;
    }
    FAIL() << "no test sound named " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Figures, SyntheticInstrument,
                         ::testing::Values(QualityCase{"bell", 0.12, 25.0, 0.4}, QualityCase{"pluck", 0.22, 9.0, 4.5},
                                           QualityCase{"saw bass", 0.25, 18.0, 1.5},
                                           QualityCase{"sweep", 0.05, 18.0, 0.6}, QualityCase{"pad", 0.25, 20.0, 1.2}),
                         [](const ::testing::TestParamInfo<QualityCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 ch = ch == ' ' ? '_' : ch;
                             return name;
                         });

} // namespace

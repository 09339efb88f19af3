// The tests' loudness meter against the reference signals of the loudness standards: sine
// tones whose integrated loudness, loudness range and true peak are known.

#include "LoudnessMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tinysong::test {
namespace {

constexpr double pi = 3.14159265358979323846;

// A stretch of a sine tone, faded in and out over 10 ms (a step would ring between the samples
// above the tone's peak); a level of -inf is silence.
struct Tone {
    double seconds;
    double levelDbfs; // peak amplitude in dB below full scale
    double hertz = 1000.0;
    double phase = 0.0;
    bool rightToo = true;
};

LoudnessMeter measure(const std::vector<Tone>& tones)
{
    LoudnessMeter meter;
    std::vector<StereoFrame> frames;
    for (const Tone& tone : tones) {
        const double amplitude = std::pow(10.0, tone.levelDbfs / 20.0);
        const size_t count = size_t(std::lround(tone.seconds * LoudnessMeter::rate));
        frames.resize(count);
        const double fadeFrames = 0.01 * LoudnessMeter::rate;
        for (size_t i = 0; i < count; ++i) {
            const double edge = std::min(double(i), double(count - 1 - i));
            const double fade = edge < fadeFrames ? 0.5 - 0.5 * std::cos(pi * edge / fadeFrames) : 1.0;
            const double t = double(i) / LoudnessMeter::rate;
            const float x = float(fade * amplitude * std::sin(2.0 * pi * tone.hertz * t + tone.phase));
            frames[i] = {x, tone.rightToo ? x : 0.0f};
        }
        meter.add(frames.data(), frames.size());
    }
    return meter;
}

struct LoudnessCase {
    std::string name;
    std::vector<Tone> tones;
    double integrated; // LUFS
    double range; // LU
};

TEST(LoudnessMeter, measuresTheStandardsTestSignals)
{
    const double silence = -std::numeric_limits<double>::infinity();
    const std::vector<LoudnessCase> cases = {
        // a full-scale 1 kHz sine in both channels reads 0 LUFS: the weighting's gain at
        // 1 kHz and the -0.691 dB of the definition cancel
        {"1 kHz at -23 dBFS", {{20.0, -23.0}}, -23.0, 0.0},
        {"1 kHz at -33 dBFS", {{20.0, -33.0}}, -33.0, 0.0},
        {"one channel counts half the power", {{20.0, -20.0, 1000.0, 0.0, false}}, -23.01, 0.0},
        // the relative gate (10 LU below the mean) leaves out the quiet stretches, the
        // absolute gate (-70 LUFS) the silence and the near-silence
        {"-36, -23, -36 dBFS", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0, -1.0},
        {"-72, -36, -23, -36, -72 dBFS and silence",
         {{10.0, -72.0}, {10.0, -36.0}, {20.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}, {10.0, silence}},
         -23.0,
         -1.0},
        // the range: the spread of the 3-second loudness between its 10th and 95th percentile
        {"-20 then -30 dBFS", {{20.0, -20.0}, {20.0, -30.0}}, -22.6, 10.0},
        {"-20 then -15 dBFS", {{20.0, -20.0}, {20.0, -15.0}}, -16.8, 5.0},
        // the range's relative gate is 20 LU below the mean, the loudness's 10 LU: the range
        // keeps both halves, the loudness the louder one
        {"-40 then -20 dBFS", {{20.0, -40.0}, {20.0, -20.0}}, -20.0, 20.0},
    };
    for (const LoudnessCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LoudnessMeter meter = measure(c.tones);
        EXPECT_NEAR(meter.integratedLoudness(), c.integrated, 0.1);
        if (c.range >= 0.0) {
            EXPECT_NEAR(meter.loudnessRange(), c.range, 0.3);
        }
    }
}

// A part of the signal is measured on its own: the blocks wholly inside it count.
TEST(LoudnessMeter, measuresAPartOfTheSignal)
{
    const LoudnessMeter meter = measure({{10.0, -30.0}, {10.0, -20.0}});
    const size_t second = size_t(LoudnessMeter::rate);
    EXPECT_NEAR(meter.integratedLoudness(0, 10 * second), -30.0, 0.05);
    EXPECT_NEAR(meter.integratedLoudness(10 * second, 20 * second), -20.0, 0.05);
    // 100 ms more takes in one more block, a quarter of it from the louder half
    EXPECT_GT(meter.integratedLoudness(0, 10 * second + 4410), -30.0);
}

// The true peak lies between the samples: a sine at a quarter of the rate, sampled 45 degrees
// off its crests, has samples at 0.707 of its amplitude only.
TEST(LoudnessMeter, findsThePeaksBetweenTheSamples)
{
    struct PeakCase {
        std::string name;
        std::vector<Tone> tones;
        double truePeak; // dBTP
    };
    const std::vector<PeakCase> cases = {
        {"1 kHz at -6 dBFS", {{1.0, -6.0}}, -6.0},
        {"11025 Hz at -6 dBFS, off its crests", {{1.0, -6.0, 11025.0, pi / 4}}, -6.0},
        // the largest peak counts, wherever it comes
        {"then louder, off its crests", {{1.0, -6.0}, {1.0, -0.5, 11025.0, pi / 4}}, -0.5},
        {"silence", {{1.0, -std::numeric_limits<double>::infinity()}}, -std::numeric_limits<double>::infinity()},
    };
    for (const PeakCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double truePeak = measure(c.tones).truePeak();
        if (std::isinf(c.truePeak))
            EXPECT_EQ(truePeak, c.truePeak);
        else
            EXPECT_NEAR(truePeak, c.truePeak, 0.05);
    }
}

} // namespace
} // namespace tinysong::test

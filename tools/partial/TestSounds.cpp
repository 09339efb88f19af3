/*
 * Builds short synthetic test sounds at a given sample rate: a decaying bell of sine modes, a
 * plucked string from a noise-filled delay loop, a fading sawtooth bass, an exponential sine sweep
 * and a detuned sawtooth chord, plus a plain sine on request. Each maker returns a named TestSound
 * whose float samples are written or summed directly. Only the pluck draws on the seeded Noise
 * generator, so each sound depends only on the sample rate.
 */
#include "partial/TestSounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tinysong::partial {

namespace {

constexpr double pi = 3.141592653589793;

// A small fixed-seed generator, so the noisy sounds are the same on every machine.
class Noise {
public:
    explicit Noise(uint32_t seed)
        : state_(seed)
    {}
    double next() // -1 .. 1
    {
        state_ = state_ * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give 0 to just under 1, then scaled to -1 to just under
        // 1.
        return (state_ >> 8) / double(1 << 24) * 2.0 - 1.0;
    }

private:
    uint32_t state_;
};

// Adds a band-limited sawtooth: harmonics 1/h up to below Nyquist, each with its own decay
// (per second, scaled by the harmonic number) and a common envelope.
void addSawtooth(std::vector<float>& out, int32_t sampleRate, double hertz, double level, double decayPerHarmonic,
                 double attackSeconds)
{
    // Keeps every harmonic below Nyquist: at 44100 Hz an 82.41 Hz tone gives 22049 / 82.41, about
    // 267.6, so 267 harmonics.
    const int32_t harmonics = int32_t((0.5 * sampleRate - 1) / hertz);
    for (int32_t h = 1; h <= harmonics; ++h) {
        // Harmonic h gets level / h times 2 / pi, the sawtooth series; its decay exponent also
        // grows with h, so upper harmonics fade sooner.
        const double gain = level / h * (2.0 / pi);
        for (size_t i = 0; i < out.size(); ++i) {
            const double t = double(i) / sampleRate;
            // A linear ramp to full level over attackSeconds; zero means no attack.
            const double attack = attackSeconds > 0 ? std::min(1.0, t / attackSeconds) : 1.0;
            out[i] += float(gain * attack * std::exp(-decayPerHarmonic * h * t) * std::sin(2.0 * pi * hertz * h * t));
        }
    }
}

} // namespace

TestSound makeBell(int32_t sampleRate)
{
    struct Mode {
        double ratio;
        double level;
        double decaySeconds;
    };
    // Each mode is a sine at 440 Hz times ratio with its own level and exponential decay time;
    // most ratios are not whole multiples.
    constexpr Mode modes[] = {{0.5, 0.35, 1.6},   {1.0, 0.30, 1.2},   {1.19, 0.22, 0.9}, {1.5, 0.12, 0.7},
                              {2.0, 0.18, 0.6},   {2.52, 0.10, 0.45}, {2.66, 0.08, 0.4}, {3.01, 0.06, 0.3},
                              {4.16, 0.05, 0.25}, {5.43, 0.04, 0.2},  {6.79, 0.03, 0.15}};
    TestSound sound{"bell", sampleRate, std::vector<float>(size_t(2 * sampleRate), 0.0f)};
    for (const Mode& mode : modes) {
        const double hertz = 440.0 * mode.ratio;
        for (size_t i = 0; i < sound.samples.size(); ++i) {
            const double t = double(i) / sampleRate;
            sound.samples[i] += float(mode.level * std::exp(-t / mode.decaySeconds) * std::sin(2.0 * pi * hertz * t));
        }
    }
    return sound;
}

TestSound makePluck(int32_t sampleRate)
{
    // One period of 220 Hz in samples, rounded: 200 at 44100 Hz, which sets the pitch.
    const int32_t period = int32_t(std::lround(sampleRate / 220.0));
    std::vector<double> loop(static_cast<size_t>(period));
    Noise noise(12345);
    for (double& v : loop)
        v = noise.next();
    TestSound sound{"pluck", sampleRate, std::vector<float>(size_t(sampleRate), 0.0f)};
    double previous = 0;
    for (size_t i = 0; i < sound.samples.size(); ++i) {
        // Each slot is replayed once per period and then replaced by the scaled mean of itself and
        // the sample before, so the loop loses high frequencies on every pass.
        double& slot = loop[i % size_t(period)];
        const double current = slot;
        // The averaging filter darkens the tone; 0.996 sets the overall decay.
        slot = 0.996 * 0.5 * (current + previous);
        previous = current;
        sound.samples[i] = float(0.6 * current);
    }
    return sound;
}

TestSound makeSawBass(int32_t sampleRate)
{
    TestSound sound{"saw bass", sampleRate, std::vector<float>(size_t(sampleRate), 0.0f)};
    addSawtooth(sound.samples, sampleRate, 82.41, 0.6, 0.35, 0.0);
    for (size_t i = 0; i < sound.samples.size(); ++i)
        sound.samples[i] *= float(std::exp(-1.5 * double(i) / sampleRate));
    return sound;
}

TestSound makeSweep(int32_t sampleRate)
{
    TestSound sound{"sweep", sampleRate, std::vector<float>(size_t(sampleRate), 0.0f)};
    const double start = 200.0;
    const double end = 4000.0;
    const double duration = 1.0;
    const double k = std::log(end / start) / duration;
    for (size_t i = 0; i < sound.samples.size(); ++i) {
        const double t = double(i) / sampleRate;
        // The integral of start times e^(kt), so the instantaneous frequency rises exponentially
        // from 200 Hz at t = 0 to 4000 Hz at t = 1 s, with k = ln 20.
        const double phase = 2.0 * pi * start * (std::exp(k * t) - 1.0) / k;
        sound.samples[i] = float(0.5 * std::sin(phase));
    }
    return sound;
}

TestSound makePad(int32_t sampleRate)
{
    TestSound sound{"pad", sampleRate, std::vector<float>(size_t(2 * sampleRate), 0.0f)};
    constexpr double notes[] = {220.0, 261.63, 329.63}; // A3 C4 E4
    for (double hertz : notes) {
        // Each note is two sawtooths, detuned 0.3 percent down and up so they beat, with a 0.4 s
        // attack.
        addSawtooth(sound.samples, sampleRate, hertz * 0.997, 0.08, 0.8, 0.4);
        addSawtooth(sound.samples, sampleRate, hertz * 1.003, 0.08, 0.8, 0.4);
    }
    return sound;
}

std::vector<TestSound> makeTestSounds(int32_t sampleRate)
{
    return {makeBell(sampleRate), makePluck(sampleRate), makeSawBass(sampleRate), makeSweep(sampleRate),
            makePad(sampleRate)};
}

std::vector<float> makeSine(double hertz, double amplitude, int32_t frames, int32_t sampleRate)
{
    std::vector<float> samples(size_t(std::max(frames, 0)));
    for (int32_t i = 0; i < frames; ++i)
        samples[size_t(i)] = float(amplitude * std::sin(2.0 * pi * hertz * i / sampleRate));
    return samples;
}

} // namespace tinysong::partial

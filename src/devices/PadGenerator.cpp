#include "devices/PadGenerator.h"

#include "numeric/Fft.h"
#include "numeric/ParallelTasks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace tinysong {

namespace {

// The generator's constants, all singles.
constexpr float bandWidthPerHarmonicHz = 3.6521689891815186f;
constexpr float inverse88200 = 1.1337868272676133e-05f;
constexpr float inverse44100 = 2.2675736545352265e-05f;
constexpr float baseFrequencyHz = 261.62554931640625f;
constexpr float binSpacing = 3.814697265625e-06f; // 2^-18
constexpr float profileCutoff = 14.71280574798584f;
constexpr float singleTwoPi = 6.2831854820251465f;
constexpr float singlePi = 3.1415927410125732f;
constexpr float waveformPeakFloor = 1.000000013351432e-10f;
constexpr float outputPeakFloor = 9.999999747378752e-06f;
constexpr int32_t weightCurveHarmonics = 48;

float amplitudeSpectrum[padBinCount];
// The spectrum, then its transform in place, then the waveform in the same place: sample 2n in
// bin n's real part, sample 2n + 1 in its imaginary part. The pad's start-up time is mostly
// the system handing out the pages of its arrays; one megabyte serves all three.
ComplexSample transformed[padBinCount];
// The seed the arrays above were last built from (valid once built is set): the pad depends on
// nothing else, so a second load in the same process reuses the waveform.
bool waveformBuilt = false;
uint32_t waveformSeed = 0;
// Songs may load on several threads at once: one builds the waveform (or copies it out) at a
// time. Only loads take it; playback never calls the generator.
TaskLock waveformLock;

// The band of one harmonic, in the units of the bins.
struct HarmonicBand {
    float centre;
    float bw;

    // x of bin i; i * 2^-18 - centre is exact in double, only the store rounds.
    float offset(int32_t i) const { return float(double(i) * double(binSpacing) - double(centre)); }
};

HarmonicBand harmonicBand(int32_t h)
{
    const float bandHz = float(double(h) * double(bandWidthPerHarmonicHz));
    HarmonicBand band;
    band.centre = float(double(h) * double(baseFrequencyHz) * double(inverse44100));
    band.bw = float(double(bandHz) * double(inverse88200));
    return band;
}

float profileArgument(float x, float bw)
{
    const double ratio = double(x) / double(bw);
    return float(ratio * ratio);
}

bool insideBand(const HarmonicBand& band, int32_t i)
{
    return profileArgument(band.offset(i), band.bw) < profileCutoff;
}

// The first and last bin whose profile is not cut off, or false when there is none. |x|, and
// with it t, never decreases away from the bin nearest the centre (every rounding step is
// monotonic), so the bins inside the cutoff form one run around that bin.
bool bandBins(const HarmonicBand& band, int32_t& first, int32_t& last)
{
    const double centreBin = std::nearbyint(double(band.centre) * 262144.0);
    const int32_t nearest = int32_t(std::clamp(centreBin, 0.0, double(padBinCount - 1)));
    if (!insideBand(band, nearest))
        return false;
    first = nearest;
    while (first > 0 && insideBand(band, first - 1))
        --first;
    last = nearest;
    while (last < padBinCount - 1 && insideBand(band, last + 1))
        ++last;
    return true;
}

} // namespace

float harmonicWeight(int32_t h)
{
    if (h == 0)
        return 0.0f;
    float w = float(1.0 - std::sin(double(weightCurveHarmonics - h) / double(weightCurveHarmonics) * double(singlePi)));
    // Independent tests: h = 12 is damped by 0.5, 0.25 and 0.125.
    if (h % 2 == 0)
        w = float(double(w) * 0.5);
    if (h % 3 == 0)
        w = float(double(w) * 0.25);
    if (h % 4 == 0)
        w = float(double(w) * 0.125);
    if (h % 5 == 0)
        w = float(double(w) * 0.0625);
    return w;
}

float bandProfile(float x, float bw)
{
    const float t = profileArgument(x, bw);
    if (t < profileCutoff)
        return float(std::exp(-double(t)) / double(bw));
    return 0.0f;
}

uint32_t addHarmonicBands(float* amplitudes, uint32_t seed)
{
    // The sum, modulo 2^32, of the bit patterns of all bins; zero while every bin is +0.
    uint32_t bitSum = 0;
    for (int32_t i = 0; i < padBinCount; ++i)
        bitSum += std::bit_cast<uint32_t>(amplitudes[i]);

    for (int32_t h = 1; h <= padHarmonicCount; ++h) {
        const float weight = harmonicWeight(h);
        const HarmonicBand band = harmonicBand(h);
        int32_t first = 0;
        int32_t last = -1;
        bandBins(band, first, last);
        // Outside the run the profile is 0 and a bin's value (never negative) stays as it is,
        // bit for bit, so only the run is computed.
        for (int32_t i = first; i <= last; ++i) {
            const uint32_t before = std::bit_cast<uint32_t>(amplitudes[i]);
            amplitudes[i] =
                float(double(amplitudes[i]) + double(bandProfile(band.offset(i), band.bw)) * double(weight));
            bitSum += std::bit_cast<uint32_t>(amplitudes[i]) - before;
        }
        // Every bin adds its new pattern to the seed once per harmonic.
        seed += bitSum;
    }
    return seed;
}

ComplexSample padSpectrumBin(float amplitude, float phase)
{
    const double a = amplitude;
    const double angle = phase;
    // Half the bins lie outside every band. Their products are zeros whose signs are those of
    // the cosine and the sine (the amplitudes are never negative, but the sign is taken along),
    // and for the angles the phases take, 0 to 2 pi and a hair beyond, those signs follow from
    // comparisons, which spares two calls to the C library. The constants are the doubles
    // nearest pi / 2, pi, 3 pi / 2 and 2 pi; none of them is a float, and no double lies between
    // them and the true values, so a float phase compares with them as with the true values.
    // The C library's cosine and sine have the true signs there: a float phase is at least
    // 4e-8 from their zeros, and they are within an ulp.
    if (a == 0.0 && angle >= 0.0 && angle <= double(singleTwoPi)) {
        const bool cosineNegative = angle > 1.5707963267948966 && angle < 4.7123889803846897;
        const bool sineNegative = angle > 3.1415926535897931 && angle < 6.2831853071795862;
        const bool amplitudeNegative = std::signbit(a);
        return ComplexSample{amplitudeNegative != cosineNegative ? -0.0f : 0.0f,
                             amplitudeNegative != sineNegative ? -0.0f : 0.0f};
    }
    return ComplexSample{float(a * std::cos(angle)), float(a * std::sin(angle))};
}

float padPhase(uint32_t state)
{
    // A single in [2, 4) from the 23 low bits, moved to [0, 1] by |u - 3|.
    const float u = std::bit_cast<float>((state & 0x7FFFFFu) | 0x40000000u);
    const float v = std::fabs(float(double(u) - 3.0));
    return float(double(v) * double(singleTwoPi));
}

void buildPadWaveform(uint32_t seed)
{
    const uint32_t builtFrom = seed; // seed advances below
    // Every phase is written below before it is read; the amplitudes are sums from zero.
    std::fill(std::begin(amplitudeSpectrum), std::end(amplitudeSpectrum), 0.0f);

    seed = addHarmonicBands(amplitudeSpectrum, seed);

    // Each bin's phase comes from the generator's next state, taken as it is needed.
    for (int32_t i = 0; i < padBinCount; ++i) {
        seed = seed * 5390977u + 51590961u;
        transformed[i] = padSpectrumBin(amplitudeSpectrum[i], padPhase(seed));
    }

    complexFft(transformed, transformed, padBinCount, 1);

    // The transform gives every other frame; the ones between are the average of their
    // neighbours, around the cycle.
    for (ComplexSample& pair : transformed)
        pair.real = float(double(pair.real) / 262144.0);
    for (int32_t n = 0; n < padBinCount; ++n)
        transformed[n].imag =
            float((double(transformed[n].real) + double(transformed[(n + 1) % padBinCount].real)) * 0.5);

    // Sample by sample in waveform order (pairs, real part first).
    float peak = 0.0f;
    for (const ComplexSample& pair : transformed)
        peak = std::max(std::max(peak, std::fabs(pair.real)), std::fabs(pair.imag));
    if (peak >= waveformPeakFloor) {
        const float reciprocal = float(1.0 / double(peak));
        for (ComplexSample& pair : transformed) {
            pair.real = float(double(pair.real) * double(reciprocal));
            pair.imag = float(double(pair.imag) * double(reciprocal));
        }
    }
    waveformBuilt = true;
    waveformSeed = builtFrom;
}

const float* padAmplitudeSpectrum()
{
    return amplitudeSpectrum;
}

float padWaveformSample(int32_t i)
{
    const ComplexSample& pair = transformed[i >> 1];
    return (i & 1) != 0 ? pair.imag : pair.real;
}

int32_t generatePad(VoiceBlock*, StereoFrame* buffer)
{
    if (buffer == nullptr)
        return padFrameCount;

    {
        TaskLockScope lock(waveformLock);
        // The transform is most of the work and its result never changes: built on the first load.
        if (!waveformBuilt || waveformSeed != padSeed)
            buildPadWaveform(padSeed);
        for (int32_t i = 0; i < padFrameCount; ++i)
            buffer[i] = StereoFrame{padWaveformSample(i), padWaveformSample((i + padBinCount) % padFrameCount)};
    }

    for (int32_t j = 0; j < padFrameCount; ++j) {
        // g^16 by squaring four times, each square rounded to float.
        float g = float(1.0 - double(j) / 262144.0);
        for (int square = 0; square < 4; ++square)
            g = float(double(g) * double(g));
        buffer[j].left = float(double(buffer[j].left) * double(g));
        buffer[j].right = float(double(buffer[j].right) * double(g));
    }

    float peak = outputPeakFloor;
    for (int32_t i = 0; i < padFrameCount; ++i) {
        peak = std::max(peak, std::fabs(buffer[i].left));
        peak = std::max(peak, std::fabs(buffer[i].right));
    }
    // A true division, so the loudest value becomes exactly 1.0.
    for (int32_t i = 0; i < padFrameCount; ++i) {
        buffer[i].left = float(double(buffer[i].left) / double(peak));
        buffer[i].right = float(double(buffer[i].right) / double(peak));
    }
    return padFrameCount;
}

const DeviceDescriptor& padGeneratorDescriptor()
{
    static const DeviceDescriptor descriptor = [] {
        DeviceDescriptor d{};
        d.stateSize = 0; // the work arrays are static
        d.entries.generate = generatePad;
        return d;
    }();
    return descriptor;
}

} // namespace tinysong

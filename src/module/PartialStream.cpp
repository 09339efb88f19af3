#include "module/PartialStream.h"

#include "base/FloatingPointMode.h"
#include "base/LittleEndian.h"
#include "module/PartialSineValues.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tinysong {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 2.0 * pi;
constexpr double log10OfE = 0.4342944819; // log10 x is formed as ln x x this constant
constexpr double log2Of10 = 3.321928094887362; // 10^y is formed as 2^(y x log2 10)
constexpr double silenceAmplitude = 0.00001; // 0 dB on the decoder's scale

// Reads bytes in order and yields 0 past the end of the stream.
class ZeroPaddedReader {
public:
    ZeroPaddedReader(const uint8_t* bytes, int64_t count)
        : bytes_(bytes)
        , count_(count)
    {}

    uint8_t next()
    {
        const uint8_t value = position_ < count_ ? bytes_[position_] : 0;
        ++position_;
        return value;
    }

    uint32_t nextU32()
    {
        uint8_t b[4];
        for (uint8_t& byte : b)
            byte = next();
        return loadU32(b);
    }

private:
    const uint8_t* bytes_;
    int64_t count_;
    int64_t position_ = 0;
};

// One byte plane: each stored byte is a difference, the value's byte the running sum.
class DeltaPlane {
public:
    explicit DeltaPlane(ZeroPaddedReader& reader)
        : reader_(reader)
    {}
    uint8_t next() { return sum_ = uint8_t(sum_ + reader_.next()); }

private:
    ZeroPaddedReader& reader_;
    uint8_t sum_ = 0;
};

float readFloat(ZeroPaddedReader& reader)
{
    const uint32_t bits = reader.nextU32();
    float value;
    __builtin_memcpy(&value, &bits, 4);
    return value;
}

void wrapPhase(double& theta)
{
    while (theta < -pi)
        theta += twoPi;
    while (theta >= pi)
        theta -= twoPi;
}

double decibels(double amplitude)
{
    if (amplitude < silenceAmplitude)
        return 0.0;
    return 20.0 * (std::log(100000.0 * amplitude) * log10OfE);
}

// Where a track's synthesis stands: its level in decibels, angular step and phase.
struct Oscillator {
    double level;
    double omega;
    double phase;
};

// Steps i = first .. last of a segment (p is the output frame of step 1), gathering the steps
// that sound into the batch arrays from index pending on; returns the new count. Kept out of
// line, without calls inside, so the oscillator stays in registers.
[[gnu::noinline]] int gatherSteps(Oscillator& oscillator, double decibelStep, double omegaStep, int64_t p,
                                  int32_t first, int32_t last, int64_t outputLimit, double* thetas, double* exponents,
                                  int64_t* targets, int pending)
{
    double level = oscillator.level;
    double w = oscillator.omega;
    double phase = oscillator.phase;
    for (int32_t i = first; i <= last; ++i) {
        level += decibelStep;
        w += omegaStep;
        phase += w;
        wrapPhase(phase);
        const int64_t q = p + i - 1;
        if (q >= 0 && q < outputLimit && level >= silenceAmplitude) {
            // sin(theta) * 2^(0.05 * level * log2 10) * silenceAmplitude * norm, in double,
            // rounded to float once, then added in single precision.
            thetas[pending] = phase;
            exponents[pending] = 0.05 * level * log2Of10;
            targets[pending] = q;
            ++pending;
        }
    }
    oscillator = Oscillator{level, w, phase};
    return pending;
}

} // namespace

int64_t partialStreamMemory(const PartialStream& stream)
{
    return int64_t(stream.trackLengths.size() * sizeof(int32_t) + stream.points.size() * sizeof(PartialPoint));
}

bool parsePartialStream(const uint8_t* bytes, int64_t byteCount, PartialStream& stream)
{
    if (byteCount < 0)
        byteCount = 0;
    ZeroPaddedReader reader(bytes, byteCount);
    stream.analysisRate = int32_t(reader.nextU32());
    stream.sourceLength = int32_t(reader.nextU32());
    stream.windowLength = int32_t(reader.nextU32());
    stream.overlap = int32_t(reader.nextU32());
    stream.pitchScale = readFloat(reader);
    stream.timeScale = readFloat(reader);
    stream.trackCount = int32_t(reader.nextU32());
    stream.amplitudeScale = readFloat(reader);
    stream.streamFlags = reader.next();

    if (!std::isfinite(stream.pitchScale) || !std::isfinite(stream.timeScale) || !std::isfinite(stream.amplitudeScale))
        return false;
    if (stream.trackCount < 0 || stream.trackCount > byteCount)
        return false;

    const int32_t trackCount = stream.trackCount;
    // The lengths are assembled in place, a byte plane at a time from the lowest.
    stream.trackLengths = OwnedArray<int32_t>(size_t(trackCount));
    for (int shift = 0; shift < 32; shift += 8) {
        DeltaPlane plane(reader);
        for (int32_t& length : stream.trackLengths)
            length = int32_t(uint32_t(length) | (uint32_t(plane.next()) << shift));
    }
    int64_t pointCount = 0;
    for (const int32_t length : stream.trackLengths) {
        if (length < 0)
            return false;
        pointCount += length;
        if (pointCount > byteCount)
            return false;
    }
    if (pointCount > 0 && (stream.windowLength <= 0 || stream.overlap <= 0))
        return false;

    stream.points = OwnedArray<PartialPoint>(size_t(pointCount));
    const double rate = stream.analysisRate;
    const double amplitudeScale = stream.amplitudeScale;
    // Conversions in double, stored as float. A 16-bit value comes as a plane of low bytes,
    // then one of high bytes, and is scaled from 0..65535 to 0..scale.
    // The low byte waits in the field itself (a float holds 0..255 exactly).
    auto readWidePlanes = [&](float PartialPoint::*field, double scale) {
        DeltaPlane low(reader);
        for (PartialPoint& point : stream.points)
            point.*field = low.next();
        DeltaPlane high(reader);
        for (PartialPoint& point : stream.points) {
            const uint32_t v = uint32_t(point.*field) | (uint32_t(high.next()) << 8);
            point.*field = float(v / 65535.0 * scale);
        }
    };
    readWidePlanes(&PartialPoint::frequency, rate);
    if (stream.streamFlags & partialWideAmplitudes) {
        readWidePlanes(&PartialPoint::amplitude, amplitudeScale);
    } else {
        DeltaPlane plane(reader);
        for (PartialPoint& point : stream.points)
            point.amplitude = float(plane.next() / 255.0 * amplitudeScale);
    }
    if (stream.hasPhases()) {
        DeltaPlane plane(reader);
        for (PartialPoint& point : stream.points)
            point.phase = float(plane.next() / 255.0 * twoPi);
    }
    return true;
}

bool partialTiming(const PartialStream& stream, int32_t frameCount, PartialTiming& timing)
{
    timing = PartialTiming{0, 0, 0, 0.0};
    if (stream.windowLength <= 0 || stream.overlap <= 0)
        return true; // only possible without points: nothing renders
    timing.hop = stream.windowLength / stream.overlap;
    // Single precision, truncated toward zero: the fractional part is dropped.
    const float framesPerPoint = float(timing.hop) * stream.timeScale;
    if (!(std::fabs(framesPerPoint) < 2147483648.0f))
        return false;
    timing.framesPerPoint = int32_t(framesPerPoint);
    // Single precision, then to the nearest integer with ties to even: nearbyint in the device
    // mode, which the loader and decodePartialStream hold. (From -0.5 up to 0 it gives -0.0 where
    // rounding by hand gave +0.0; both are no frames below.) Frames past the instrument's
    // length would be cut off anyway, so they are never accumulated.
    const double outputLength = std::nearbyint(float(stream.sourceLength) * stream.timeScale);
    timing.outputLimit = outputLength <= 0.0 ? 0 : (outputLength >= frameCount ? frameCount : int64_t(outputLength));
    if (timing.outputLimit < 0)
        timing.outputLimit = 0;
    timing.norm = 1.0 / (stream.windowLength * 0.25);
    return true;
}

int64_t partialRenderSteps(const PartialStream& stream, const PartialTiming& timing)
{
    const int64_t n = timing.framesPerPoint;
    if (n <= 0)
        return 0;
    // Frames before the overlap each cover n frames; after it, frames stop once their segment
    // starts at or past the output limit.
    const int64_t framesAfterOverlap = (timing.outputLimit + n - 1) / n;
    int64_t steps = 0;
    for (int32_t length : stream.trackLengths) {
        const int64_t before = length < stream.overlap ? length : stream.overlap;
        int64_t after = int64_t(length) - stream.overlap;
        after = after < 0 ? 0 : (after > framesAfterOverlap ? framesAfterOverlap : after);
        steps += (before + after) * n;
    }
    return steps;
}

bool renderPartialStream(const PartialStream& stream, const PartialTiming& timing, StereoFrame* frames, int channel)
{
    const int32_t n = timing.framesPerPoint;
    const int64_t outputLimit = timing.outputLimit;
    if (n <= 0 || outputLimit <= 0)
        return true;

    OwnedArray<float> accumulation{size_t(outputLimit)};
    const int32_t overlap = stream.overlap;
    const int64_t hop = timing.hop;
    const double rate = stream.analysisRate;
    const double pitchScale = stream.pitchScale;
    const double norm = timing.norm;

    // The sine contributions are gathered in batches and computed together (partialSineValues,
    // bit for bit the plain chain), then added in the order they were gathered: each frame
    // receives its contributions in track order, as if each were added on the spot.
    constexpr int batchSize = 256;
    double thetas[batchSize];
    double exponents[batchSize];
    int64_t targets[batchSize];
    float values[batchSize];
    int pending = 0;
    auto addPending = [&] {
        if (!partialSineValues(thetas, exponents, silenceAmplitude, norm, values, pending))
            return false; // a value past FLT_MAX
        for (int k = 0; k < pending; ++k)
            accumulation[size_t(targets[k])] += values[k];
        pending = 0;
        return true;
    };

    size_t first = 0;
    for (int32_t length : stream.trackLengths) {
        const PartialPoint* points = stream.points.data() + first;
        first += size_t(length);

        int64_t p = 0;
        double previousAmplitude = 0.0;
        double previousOmega = 0.0;
        double theta = 0.0;
        for (int32_t k = 0; k < length; ++k) {
            if (k < overlap)
                p = (int64_t(k) - overlap) * hop; // the unscaled hop
            else if (k == overlap)
                p = 0;
            if (k >= overlap && p >= outputLimit)
                break; // this and every later segment of the track lies past the output

            const PartialPoint& point = points[k];
            const double f = point.frequency / rate * pitchScale; // cycles per output frame
            double omega = 0.0;
            double amplitude = 0.0;
            if (f >= 0.0 && f < 0.5) {
                omega = twoPi * f;
                amplitude = point.amplitude;
            }

            if (amplitude > 0.0 || previousAmplitude > 0.0) {
                if (previousAmplitude <= 0.0) {
                    // Birth: reach the stored phase (or -pi) at the segment's last frame.
                    const double phi = stream.hasPhases() ? double(point.phase) : -pi;
                    theta = phi - n * omega;
                    wrapPhase(theta);
                    previousOmega = omega;
                } else if (amplitude <= 0.0) {
                    // Death: fade out at the previous frequency, without the range test.
                    omega = twoPi * (points[k - 1].frequency / rate * pitchScale);
                }

                const double startDecibels = decibels(previousAmplitude);
                const double decibelStep = (decibels(amplitude) - startDecibels) / n;
                const double omegaStep = (omega - previousOmega) / n;
                Oscillator oscillator{startDecibels, previousOmega, theta};
                for (int32_t i = 1; i <= n;) {
                    if (pending == batchSize && !addPending())
                        return false;
                    // At most as many steps as the batch has room for, so the inner loop
                    // gathers without checking.
                    const int32_t last = int32_t(std::min<int64_t>(n, int64_t(i) + (batchSize - pending) - 1));
                    pending = gatherSteps(oscillator, decibelStep, omegaStep, p, i, last, outputLimit, thetas,
                                          exponents, targets, pending);
                    i = last + 1;
                }
                theta = oscillator.phase;
            }
            p += n;
            previousOmega = omega;
            previousAmplitude = amplitude;
        }
    }
    if (!addPending())
        return false;

    for (int64_t q = 0; q < outputLimit; ++q) {
        const float value = accumulation[size_t(q)];
        if (!std::isfinite(value))
            return false;
        if (channel == 0)
            frames[q].left = value;
        else
            frames[q].right = value;
    }
    return true;
}

bool decodePartialStream(const uint8_t* bytes, int64_t byteCount, StereoFrame* frames, int channel, int32_t frameCount)
{
    DeviceFloatingPointMode mode; // as a load decodes, whatever mode the caller runs in
    PartialStream stream;
    PartialTiming timing;
    return parsePartialStream(bytes, byteCount, stream) && partialTiming(stream, frameCount, timing) &&
           renderPartialStream(stream, timing, frames, channel);
}

} // namespace tinysong

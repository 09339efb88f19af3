/*
 * Builds the byte form of a partial stream. encodePartialStream writes the fixed header fields and
 * a flag byte, then a series of byte planes. Each plane takes one byte of one field from every
 * point of every track, in track order, and stores each byte as the difference from the one before
 * it, starting from 0. encodePartialSample puts an int32 byte count before each channel's stream.
 * The quantisers turn measured values into the stored integers by rounding to nearest and
 * clamping.
 */
#include "writer/PartialStreamWriter.h"

#include "writer/ByteWriter.h"

#include <cmath>
#include <stdexcept>

namespace tinysong::writer {

namespace {

// A byte plane: each value's byte stored as the difference from the previous one, from 0.
class DeltaPlaneWriter {
public:
    explicit DeltaPlaneWriter(ByteWriter& out)
        : out_(out)
    {}
    void put(uint8_t value)
    {
        // The subtraction wraps modulo 256. For example, previous 250 and value 3 store 9.
        out_.u8(uint8_t(value - previous_));
        previous_ = value;
    }

private:
    ByteWriter& out_;
    uint8_t previous_ = 0;
};

// Each call starts a fresh delta chain at 0. `shift` picks which byte of the field this plane
// holds.
template <typename Field> void writePlane(ByteWriter& out, const PartialStreamLayout& layout, int shift, Field field)
{
    DeltaPlaneWriter plane(out);
    for (const std::vector<StoredPartialPoint>& track : layout.tracks) {
        for (const StoredPartialPoint& point : track)
            plane.put(uint8_t(field(point) >> shift));
    }
}

} // namespace

std::vector<uint8_t> encodePartialStream(const PartialStreamLayout& layout)
{
    ByteWriter out;
    out.i32(layout.analysisRate);
    out.i32(layout.sourceLength);
    out.i32(layout.windowLength);
    out.i32(layout.overlap);
    out.f32(layout.pitchScale);
    out.f32(layout.timeScale);
    out.i32(int32_t(layout.tracks.size()));
    out.f32(layout.amplitudeScale);
    // Bit 1 marks phases and bit 2 marks wide amplitudes.
    out.u8(uint8_t((layout.hasPhases ? 1 : 0) | (layout.wideAmplitudes ? 2 : 0)));

    // Track lengths are stored as four planes, lowest byte first, each with its own delta chain. A
    // length of 300 puts 44 in the first plane and 1 in the second.
    for (int shift = 0; shift < 32; shift += 8) {
        DeltaPlaneWriter plane(out);
        for (const std::vector<StoredPartialPoint>& track : layout.tracks)
            plane.put(uint8_t(uint32_t(track.size()) >> shift));
    }
    auto frequency = [](const StoredPartialPoint& point) { return uint32_t(point.frequency); };
    auto amplitude = [&layout](const StoredPartialPoint& point) {
        // This check runs while the low amplitude plane is being written. A throw abandons the
        // local buffer, so nothing partial is returned.
        if (!layout.wideAmplitudes && point.amplitude > 255)
            throw std::invalid_argument("8-bit partial amplitude above 255");
        return uint32_t(point.amplitude);
    };
    writePlane(out, layout, 0, frequency);
    writePlane(out, layout, 8, frequency);
    // Narrow amplitudes store only this low plane.
    writePlane(out, layout, 0, amplitude);
    if (layout.wideAmplitudes)
        writePlane(out, layout, 8, amplitude);
    if (layout.hasPhases)
        writePlane(out, layout, 0, [](const StoredPartialPoint& point) { return uint32_t(point.phase); });
    return out.bytes;
}

std::vector<uint8_t> encodePartialSample(const PartialStreamLayout& left, const PartialStreamLayout* right)
{
    ByteWriter out;
    const std::vector<uint8_t> leftStream = encodePartialStream(left);
    out.i32(int32_t(leftStream.size()));
    out.append(leftStream);
    if (right != nullptr) {
        const std::vector<uint8_t> rightStream = encodePartialStream(*right);
        out.i32(int32_t(rightStream.size()));
        out.append(rightStream);
    }
    return out.bytes;
}

namespace {

uint32_t quantize(double value, uint32_t top)
{
    // The negated test sends zero, negative values and NaN to 0.
    if (!(value > 0.0))
        return 0;
    const double rounded = std::nearbyint(value);
    // Values at or above `top` clamp to it. For example, 70000 becomes 65535.
    return rounded >= top ? top : uint32_t(rounded);
}

} // namespace

uint16_t quantizePartialFrequency(double hertz, int32_t analysisRate)
{
    // The frequency is stored as a fraction of analysisRate. 11025 Hz at 44100 gives 16383.75,
    // which rounds to 16384.
    return uint16_t(quantize(hertz / analysisRate * 65535.0, 65535));
}

uint16_t quantizePartialAmplitude(double amplitude, float amplitudeScale, bool wideAmplitudes)
{
    const uint32_t top = wideAmplitudes ? 65535 : 255;
    // With scale 1 and narrow amplitudes, 0.5 gives 127.5. Under default rounding this becomes
    // 128.
    return uint16_t(quantize(amplitude / amplitudeScale * top, top));
}

uint8_t quantizePartialPhase(double radians)
{
    constexpr double twoPi = 2.0 * 3.141592653589793;
    // fmod keeps the sign of its input, so negative angles need the correction below. For example,
    // -π/2 wraps to 3π/2, which stores 191.
    double wrapped = std::fmod(radians, twoPi);
    if (wrapped < 0)
        wrapped += twoPi;
    return uint8_t(quantize(wrapped / twoPi * 255.0, 255));
}

} // namespace tinysong::writer

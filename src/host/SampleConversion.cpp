#include "host/SampleConversion.h"

#include "base/FloatingPointMode.h"
#include "mix/BlockRenderer.h"

#include <cmath>
#include <cstring>

namespace tinysong {

namespace {

// Assumes round-to-nearest (ties to even) is in force, as under DeviceFloatingPointMode.
inline int16_t roundAndLimit(double product)
{
    if (std::isnan(product))
        return 0;
    double rounded = std::nearbyint(product);
    if (rounded > 32767.0)
        rounded = 32767.0;
    if (rounded < -32768.0)
        rounded = -32768.0;
    return int16_t(rounded);
}

} // namespace

int16_t pcm16FromProduct(double product)
{
    DeviceFloatingPointMode mode;
    return roundAndLimit(product);
}

int16_t pcm16FromSample(float sample)
{
    DeviceFloatingPointMode mode;
    // Widened to double: a float times 32767.5 is exact in double, so the rounding is the
    // only one.
    return roundAndLimit(double(sample) * 32767.5);
}

void convertBlockToPcm16(unsigned char* block)
{
    DeviceFloatingPointMode mode;
    constexpr int sampleCount = blockFrames * 2;
    for (int k = 0; k < sampleCount; ++k) {
        float sample;
        std::memcpy(&sample, block + 4 * k, sizeof sample);
        const int16_t value = roundAndLimit(double(sample) * 32767.5);
        std::memcpy(block + 2 * k, &value, sizeof value);
    }
}

} // namespace tinysong

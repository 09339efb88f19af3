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
    // pcm16FromSample for every sample, in a form the compiler runs several lanes at a time:
    // limited first (a product between 32767 and 32767.5 rounds to 32767 or 32768, either
    // limited to 32767; likewise at the bottom), a NaN made 0, then rounded to an integer by
    // adding and taking away 1.5 * 2^52: the sum lies in [2^52, 2^53), where doubles are the
    // integers, so the addition rounds to nearest with ties to even (the constant is even), as
    // nearbyint does. Pieces of eight samples, each read whole before it is written: the 16-bit
    // values of a piece end before the floats of the next one begin.
    constexpr int sampleCount = blockFrames * 2;
    constexpr int piece = 8;
    constexpr double integerShift = 0x1.8p52;
    static_assert(sampleCount % piece == 0);
    for (int at = 0; at < sampleCount; at += piece) {
        float samples[piece];
        std::memcpy(samples, block + 4 * at, sizeof samples);
        int16_t values[piece];
        for (int k = 0; k < piece; ++k) {
            double product = double(samples[k]) * 32767.5;
            product = product > 32767.0 ? 32767.0 : product;
            product = product < -32768.0 ? -32768.0 : product;
            product = product == product ? product : 0.0;
            values[k] = int16_t(int32_t((product + integerShift) - integerShift));
        }
        std::memcpy(block + 2 * at, values, sizeof values);
    }
}

} // namespace tinysong

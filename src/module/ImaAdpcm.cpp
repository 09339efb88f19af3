/*
 * Decodes IMA ADPCM samples. imaStep applies one 4-bit code to a channel's predictor and step
 * index using the three tables. decodeImaAdpcm first checks with imaAdpcmFits that every channel's
 * block lies within the image. It then decodes the channels one after another, from a pointer that
 * runs straight on from the end of one channel's block into the next.
 */
#include "module/ImaAdpcm.h"

#include "base/Instrument.h"
#include "module/SampleLimits.h"

namespace tinysong {

namespace {

// 2 x code + 1 for codes 0..7, the negated value of code - 8 for codes 8..15.
constexpr int32_t multiplier[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};

// Only the low three bits of a code choose the adjustment: codes 0..3 and 8..11 lower the index by
// 1, and the rest raise it by 2 to 8.
constexpr int32_t indexAdjustment[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The table has 89 entries, which is why the step index is clamped to 0..88.
constexpr int32_t stepSize[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

} // namespace

int32_t imaStep(ImaState& state, int code)
{
    code &= 15;
    // A product, not the usual sum of shifted steps: code 7 at step 7 gives 105 / 8 = 13, not 11.
    // Integer division truncates toward zero, so -7 / 8 is 0.
    const int32_t diff = (multiplier[code] * stepSize[state.stepIndex]) / 8;
    int32_t predictor = state.predictor + diff;
    // Example: code 9 at step index 0 gives -3 × 7 / 8 = -2, and the index stays at 0 because its
    // -1 adjustment is clamped.
    predictor = predictor < -32768 ? -32768 : (predictor > 32767 ? 32767 : predictor);
    state.predictor = predictor;
    int32_t index = state.stepIndex + indexAdjustment[code];
    state.stepIndex = index < 0 ? 0 : (index > 88 ? 88 : index);
    return predictor;
}

bool imaAdpcmFits(const Instrument& instrument, int32_t size, int64_t d)
{
    const int channels = (instrument.header.flags() & flagStereo) ? 2 : 1;
    // Each channel holds a 2-byte initial predictor and one byte per two codes: 5 frames take 3 +
    // 2 = 5 bytes, or 10 in stereo.
    const int64_t channelBytes = (int64_t(instrument.header.length()) + 1) / 2 + 2;
    // The difference is taken in 64 bits, and a negative d never fits.
    return d >= 0 && int64_t(size) - d >= channelBytes * channels;
}

bool decodeImaAdpcm(Instrument& instrument, const uint8_t* image, int32_t size, int64_t d)
{
    const int32_t length = instrument.header.length();
    const int channels = (instrument.header.flags() & flagStereo) ? 2 : 1;
    // All or nothing: a sample whose data does not fit stays silent rather than half decoded.
    if (!imaAdpcmFits(instrument, size, d))
        return true;

    // A null from allocateFrames also returns true, with decodedFrames left as it was.
    StereoFrame* frames = allocateFrames(length);
    if (frames == nullptr)
        return true; // no frames to decode

    const uint8_t* p = image + d;
    for (int channel = 0; channel < channels; ++channel) {
        // Each channel restarts from its own stored predictor, with step index 0.
        ImaState state{loadI16(p), 0};
        p += 2;
        uint8_t codes = 0;
        for (int32_t i = 0; i < length; ++i) {
            int code;
            // Even frames read a new byte and take its low nibble, and odd frames take that byte's
            // high nibble. With an odd length, the last byte's high nibble goes unused.
            if ((i & 1) == 0) {
                codes = *p++;
                code = codes & 15;
            } else {
                code = codes >> 4;
            }
            const float value = float(imaStep(state, code)) * 3.0517578125e-05f; // 1/32768
            if (channels == 1) {
                frames[i].left = value;
                frames[i].right = value;
            } else if (channel == 0) {
                frames[i].left = value;
            } else {
                frames[i].right = value;
            }
        }
    }
    instrument.decodedFrames = frames;
    return true;
}

} // namespace tinysong

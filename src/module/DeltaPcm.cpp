/*
 * Decodes delta PCM samples: each stored byte or 16-bit word is a difference added to a running
 * sum, and that sum, offset when the data is unsigned, becomes a float in -1..1. decodeDeltaPcm
 * sizes the data from the header and reads it in place, or from a zero-padded copy when the image
 * ends early. It then runs decodeChannel once per channel over planar data, where the second
 * channel follows all of the first.
 */
#include "module/DeltaPcm.h"

#include "base/Instrument.h"
#include "base/ModuleHeader.h"
#include "base/OwnedArray.h"
#include "module/SampleLimits.h"

#include <cstring>

namespace tinysong {

namespace {

int channelsOf(const Instrument& instrument)
{
    return (instrument.header.flags() & flagStereo) ? 2 : 1;
}

int widthOf(const Instrument& instrument)
{
    return (instrument.header.flags() & flagSixteenBit) ? 2 : 1;
}

// One channel: a running sum over the differences, restarted at 0 for every channel.
void decodeChannel(const uint8_t* source, int32_t length, bool sixteenBit, bool unsignedData, StereoFrame* frames,
                   int channel, bool mono)
{
    if (sixteenBit) {
        const uint16_t bias = unsignedData ? 32768 : 0;
        // The sum wraps modulo 65536 in its unsigned type, and for unsigned data the bias shifts
        // the midpoint: a sum of 40000 plus 32768 wraps to 7232, which reads as about +0.2207.
        uint16_t sum = 0;
        for (int32_t i = 0; i < length; ++i) {
            sum = uint16_t(sum + loadU16(source + 2 * int64_t(i)));
            const float value = float(int16_t(uint16_t(sum + bias))) * 3.0517578125e-05f; // 1/32768
            // A mono sample fills both sides of each frame; in stereo, channel 0 goes to the left
            // side and channel 1 to the right.
            if (mono || channel == 0)
                frames[i].left = value;
            if (mono || channel == 1)
                frames[i].right = value;
        }
    } else {
        const uint8_t bias = unsignedData ? 128 : 0;
        uint8_t sum = 0;
        for (int32_t i = 0; i < length; ++i) {
            sum = uint8_t(sum + source[i]);
            // An 8-bit example: a signed sum of 200 reads as int8 -56, giving -0.4375; unsigned,
            // 200 + 128 wraps to 72, giving 0.5625.
            const float value = float(int8_t(uint8_t(sum + bias))) * 0.0078125f; // 1/128
            if (mono || channel == 0)
                frames[i].left = value;
            if (mono || channel == 1)
                frames[i].right = value;
        }
    }
}

} // namespace

int64_t deltaPcmByteCount(const Instrument& instrument)
{
    // Example: 1000 stereo 16-bit frames ask for 4000 bytes.
    return int64_t(instrument.header.length()) * channelsOf(instrument) * widthOf(instrument);
}

bool decodeDeltaPcm(Instrument& instrument, const uint8_t* image, int32_t size, int64_t d, uint16_t sampleFormat)
{
    const int32_t length = instrument.header.length();
    const int channels = channelsOf(instrument);
    const bool sixteenBit = widthOf(instrument) == 2;
    const int64_t byteCount = deltaPcmByteCount(instrument);

    // A null from allocateFrames ends the decode with false and leaves decodedFrames as it was.
    StereoFrame* frames = allocateFrames(length);
    if (frames == nullptr)
        return false;

    // In place when the image holds all the data; otherwise a zero-filled copy, so that the
    // missing bytes are zero differences.
    const uint8_t* source = image + d;
    OwnedArray<uint8_t> padded;
    // A d before the image, or at or past its end, counts as no data, so the copy is all zeros.
    const int64_t available = (d >= 0 && d < size) ? size - d : 0;
    if (available < byteCount) {
        padded = OwnedArray<uint8_t>(size_t(byteCount));
        if (available > 0)
            std::memcpy(padded.data(), image + d, size_t(available));
        source = padded.data();
    }

    const bool unsignedData = sampleFormat == sampleFormatUnsigned;
    // In the 4000-byte example the second channel begins 2000 bytes in.
    const int64_t channelBytes = int64_t(length) * (sixteenBit ? 2 : 1);
    for (int channel = 0; channel < channels; ++channel)
        decodeChannel(source + channel * channelBytes, length, sixteenBit, unsignedData, frames, channel,
                      channels == 1);

    instrument.decodedFrames = frames;
    return true;
}

} // namespace tinysong

#include "module/SamplePreparation.h"
#include "base/OutOfMemory.h"

#include "base/Instrument.h"

#include <cstdlib>
#include <new>

namespace tinysong {

namespace {

constexpr int32_t edgeCopies = 1023; // copies of the first and last frame next to the sample
constexpr int32_t loopContinuation = 1024; // frames written after loopEnd of a looped sample

void putFrame(float* left, float* right, int64_t index, const StereoFrame& frame)
{
    left[index] = frame.left;
    right[index] = frame.right;
}

} // namespace

bool prepareSample(Instrument& instrument)
{
    InstrumentHeader& header = instrument.header;
    const StereoFrame* frames = instrument.decodedFrames;
    const int32_t length = header.length();
    if (frames == nullptr || length <= 0)
        return true;

    if (header.loopBegin() < 0)
        header.setLoopBegin(0);
    else if (header.loopBegin() >= length)
        header.setLoopBegin(length - 1);
    if (header.loopEnd() < 0)
        header.setLoopEnd(0);
    else if (header.loopEnd() > length)
        header.setLoopEnd(length);

    // One allocation holds both planes; calloc gives the zero lead-in and tail.
    const int64_t planeLength = int64_t(length) + planeLead + planeTail;
    float* planes = static_cast<float*>(std::calloc(size_t(planeLength) * 2, sizeof(float)));
    if (planes == nullptr)
        failOutOfMemory();
    float* left = planes;
    float* right = planes + planeLength;

    for (int32_t k = 0; k < length; ++k)
        putFrame(left, right, planeLead + int64_t(k), frames[k]);
    for (int32_t j = 1; j <= edgeCopies; ++j) {
        putFrame(left, right, planeLead - j, frames[0]);
        putFrame(left, right, planeLead + int64_t(length) - 1 + j, frames[length - 1]);
    }

    if (header.flags() & flagLooped) {
        const int32_t loopBegin = header.loopBegin();
        const int32_t loopEnd = header.loopEnd();
        if (loopBegin >= loopEnd) {
            header.setFlags(uint8_t(header.flags() & ~flagLooped));
        } else {
            for (int32_t i = 0; i < loopContinuation; ++i) {
                // A single wrap, not a remainder: a loop shorter than 512 frames runs on past
                // loopEnd into the frames that follow it, as the original did.
                int64_t s = int64_t(loopBegin) + i;
                if (s >= loopEnd)
                    s -= loopEnd - loopBegin;
                const StereoFrame& frame = s < length ? frames[s] : frames[length - 1];
                putFrame(left, right, planeLead + int64_t(loopEnd) + i, frame);
            }
        }
    }

    std::free(instrument.leftPlane); // one allocation holds both planes
    instrument.leftPlane = left;
    instrument.rightPlane = right;
    return true;
}

} // namespace tinysong

#pragma once

#include "devices/DenormalGuard.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// A Schroeder allpass of gain 0.81 whose delay is `length` frames: the value written now is
// read `length` samples later. The line holds up to 131072 floats, but only the first `length`
// are a ring: the value read at a position is replaced by the one written for `length` frames
// later, so a ring of exactly that length gives the same samples as any longer one while the
// stage touches no more memory than its delay needs (a few KB, which stay in the cache).
class AllpassStage {
public:
    static constexpr int32_t lineSize = 131072;

    // length 1..131072; other values act as 131072.
    void reset(int32_t length)
    {
        length_ = length;
        ringLength_ = (length >= 1 && length <= lineSize) ? length : lineSize;
        std::fill(line_, line_ + ringLength_, 0.0f);
        position_ = 0;
    }

    int32_t length() const { return length_; }

    // The gain is the double 0.81; the scaled input and the output are rounded to float.
    float next(float input)
    {
        const float output = step(line_[position_], input);
        if (++position_ == ringLength_)
            position_ = 0;
        return output;
    }

    // next() over n samples in place. Within one pass around the ring no slot is read after it
    // was written, so each stretch up to the ring's end is a plain loop the compiler can run
    // several samples at a time, with the same arithmetic per sample.
    void process(float* samples, int32_t n)
    {
        while (n > 0) {
            const int32_t count = std::min(n, ringLength_ - position_);
            processStretch(line_ + position_, samples, count);
            position_ += count;
            if (position_ == ringLength_)
                position_ = 0;
            samples += count;
            n -= count;
        }
    }

private:
    // Reads the slot, writes its replacement, returns the output.
    static float step(float& slot, float input)
    {
        const float scaled = float(double(input) * -0.81);
        const float output = float(double(slot) + double(scaled));
        slot = storeGuarded(double(input) + double(output) * 0.81);
        return output;
    }

    static void processStretch(float* __restrict line, float* __restrict samples, int32_t count)
    {
        for (int32_t k = 0; k < count; ++k)
            samples[k] = step(line[k], samples[k]);
    }

    float line_[lineSize];
    int32_t length_;
    int32_t ringLength_;
    int32_t position_;
};

} // namespace tinysong

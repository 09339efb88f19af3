#pragma once

#include "base/StateCopy.h"
#include "devices/AllpassStretch.h"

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

    // The position and the ring in use (its length is fixed by reset).
    void copyState(StateCopy& copy)
    {
        copy.value(position_);
        copy.span(line_, size_t(ringLength_));
    }

    // The gain is the double 0.81; the scaled input and the output are rounded to float.
    float next(float input)
    {
        const float output = allpassStep(line_[position_], input);
        if (++position_ == ringLength_)
            position_ = 0;
        return output;
    }

    // next() over n samples in place. Within one pass around the ring no slot is read after it
    // was written, so each stretch up to the ring's end runs several samples at a time, with
    // the same arithmetic per sample.
    void process(float* samples, int32_t n)
    {
        while (n > 0) {
            const int32_t count = std::min(n, ringLength_ - position_);
            runAllpassStretch(line_ + position_, samples, count);
            position_ += count;
            if (position_ == ringLength_)
                position_ = 0;
            samples += count;
            n -= count;
        }
    }

private:
    float line_[lineSize];
    int32_t length_;
    int32_t ringLength_;
    int32_t position_;
};

} // namespace tinysong

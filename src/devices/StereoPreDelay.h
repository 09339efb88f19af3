#pragma once

#include "base/StateCopy.h"
#include "base/StereoFrame.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// A stereo delay line with one position and a separate delay per side: each frame is written
// `delay` frames ahead of the read position, so it comes out that many frames later. The line
// holds up to 131072 frames; a ring of the smallest power of two longer than both delays gives
// the same frames and keeps the working set small.
class StereoPreDelay {
public:
    static constexpr int32_t lineSize = 131072;

    void reset(int32_t leftDelay, int32_t rightDelay)
    {
        int32_t ring = 1;
        while (ring < lineSize && (ring <= leftDelay || ring <= rightDelay))
            ring *= 2;
        ringMask_ = ring - 1;
        std::fill(line_, line_ + ring, StereoFrame{0.0f, 0.0f});
        position_ = 0;
        leftDelay_ = leftDelay;
        rightDelay_ = rightDelay;
    }

    int32_t leftDelay() const { return leftDelay_; }
    int32_t rightDelay() const { return rightDelay_; }

    // One frame: each side is written its delay ahead of the position, then the frame at the
    // position is read (with a delay of 0 the frame comes straight through) and the position
    // moves on.
    StereoFrame next(StereoFrame input)
    {
        Writer(*this).write(0, input);
        const StereoFrame output = peek(0);
        advance(1);
        return output;
    }

    // next() split for a stretch of frames whose writes are never read within it (both delays
    // at least the stretch's length): peek() gives the frame `ahead` frames on from the position,
    // as next() will return it; a Writer makes next()'s write for that frame; advance() moves on
    // past the stretch. Read before writing, a stretch gets the same frames and leaves the same
    // line as next() frame after frame.
    StereoFrame peek(int32_t ahead) const { return line_[(position_ + ahead) & ringMask_]; }

    // The writes, for a loop that keeps the offsets in registers.
    class Writer {
    public:
        explicit Writer(StereoPreDelay& line)
            : line_(line.line_)
            , left_(line.position_ + line.leftDelay_)
            , right_(line.position_ + line.rightDelay_)
            , mask_(line.ringMask_)
        {}

        void write(int32_t ahead, StereoFrame input)
        {
            line_[(left_ + ahead) & mask_].left = input.left;
            line_[(right_ + ahead) & mask_].right = input.right;
        }

    private:
        StereoFrame* line_;
        int32_t left_;
        int32_t right_;
        int32_t mask_;
    };

    void advance(int32_t count) { position_ = (position_ + count) & ringMask_; }

    // The position and the ring in use (the ring's length is fixed by reset).
    void copyState(StateCopy& copy)
    {
        copy.value(position_);
        copy.span(line_, size_t(ringMask_) + 1);
    }

private:
    int32_t position_;
    int32_t ringMask_;
    int32_t leftDelay_;
    int32_t rightDelay_;
    StereoFrame line_[lineSize];
};

} // namespace tinysong

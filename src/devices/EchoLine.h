#pragma once

#include "base/DenormalGuard.h"
#include "base/StateCopy.h"
#include "base/StereoFrame.h"
#include "devices/StereoPair.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// The gains of one echo: what of the delayed signal is fed back into the line, and how the
// dry input and the delayed signal mix into the output on each side.
struct EchoGains {
    double feedback;
    double dryLeft;
    double wetLeft;
    double dryRight;
    double wetRight;
};

// The same gains as pairs, left in lane 0 and right in lane 1, for EchoLine::Cursor.
struct EchoPairGains {
    StereoPair feedback;
    StereoPair dry;
    StereoPair wet;

    explicit EchoPairGains(const EchoGains& gains)
        : feedback{gains.feedback, gains.feedback}
        , dry{gains.dryLeft, gains.dryRight}
        , wet{gains.wetLeft, gains.wetRight}
    {}
};

// A stereo feedback echo over a ring of 65536 frames. Each side writes its input (plus the
// fed-back delayed value) its own distance ahead of the read position.
class EchoLine {
public:
    static constexpr int32_t lineSize = 65536;
    static constexpr int32_t lineMask = lineSize - 1;

    void setTapDistances(int32_t left, int32_t right)
    {
        leftDistance_ = left;
        rightDistance_ = right;
    }

    // A line that nothing has written since it was zeroed is left as it is: the master's reset
    // runs right after its state was created zeroed, and filling the two 512 KB rings again
    // only made the system hand out their pages at start-up.
    void clear()
    {
        if (written_)
            std::fill(line_, line_ + lineSize, StereoFrame{0.0f, 0.0f});
        written_ = false;
        position_ = 0;
    }

    int32_t position() const { return position_; }

    // The position and the frames still to be read before they are written again: a side
    // writes its tap distance ahead, so only the frames up to the longer distance are live
    // (a distance of 0 reads each frame a whole ring later). A seek snapshot copies those
    // 17,496 frames at 44,100 Hz rather than the whole ring.
    void copyState(StateCopy& copy)
    {
        written_ = true; // a restore writes the live frames; the others hold whatever they held
        copy.value(position_);
        copy.ring(line_, lineSize, position_, std::max(liveFrames(leftDistance_), liveFrames(rightDistance_)));
    }

    // One frame: each side reads its delayed value at the position, writes its input plus the
    // fed-back delayed value its own distance ahead (guarded), and gives dry * input plus
    // wet * delayed, rounded to float. The arithmetic is the Cursor's, for one frame.
    StereoFrame next(StereoFrame input, const EchoGains& gains);

    // The echo with both sides in one pair (each lane a float value), for a loop that keeps the
    // position in a register. The delayed frame is read whole before either side writes: a
    // side's write lands on its own half of a frame, so the other side's read is the same.
    class Cursor {
    public:
        explicit Cursor(EchoLine& line)
            : line_(line)
            , position_(line.position_)
            , leftDistance_(line.leftDistance_)
            , rightDistance_(line.rightDistance_)
        {
            line.written_ = true;
        }

        StereoPair next(StereoPair input, const EchoPairGains& gains)
        {
            const StereoPair delayed = widen(line_.line_[position_]);
            const StereoFrame written = narrowGuarded(input + gains.feedback * delayed);
            line_.line_[(position_ + leftDistance_) & lineMask].left = written.left;
            line_.line_[(position_ + rightDistance_) & lineMask].right = written.right;
            position_ = (position_ + 1) & lineMask;
            return roundedToFloat(gains.dry * input + gains.wet * delayed);
        }

        void store() { line_.position_ = position_; }

    private:
        EchoLine& line_;
        int32_t position_;
        int32_t leftDistance_;
        int32_t rightDistance_;
    };

private:
    static int32_t liveFrames(int32_t distance)
    {
        const int32_t ahead = distance & lineMask;
        return ahead == 0 ? lineSize : ahead;
    }

    StereoFrame line_[lineSize];
    // Whether a frame may have been written since the line was last all zeros (false in a
    // zeroed record, so a new line needs no clearing).
    bool written_;
    int32_t position_;
    int32_t leftDistance_;
    int32_t rightDistance_;
};

inline StereoFrame EchoLine::next(StereoFrame input, const EchoGains& gains)
{
    Cursor cursor(*this);
    const StereoFrame output = narrow(cursor.next(widen(input), EchoPairGains(gains)));
    cursor.store();
    return output;
}

} // namespace tinysong

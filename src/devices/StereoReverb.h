#pragma once

#include "devices/AllpassStage.h"
#include "devices/DcBlocker.h"
#include "devices/OnePoleLowPass.h"
#include "devices/StereoPair.h"
#include "devices/StereoPreDelay.h"
#include "base/StateCopy.h"
#include "base/StereoFrame.h"

#include <cstdint>

namespace tinysong {

// The master device's reverberation, run in place over its send: each side is delayed by its
// own pre-delay, diffused by 16 allpass stages, softened by a one-pole tone filter, added back
// to the dry send and passed through a DC blocker. The right side's stages are slightly longer,
// which decorrelates the sides. About 17 MB of lines: keep instances on the heap (the master
// device's lives in its instance state), never on a stack.
class StereoReverb {
public:
    static constexpr int32_t stageCount = 16;
    // The reverb runs over stretches of at most this many frames: the pre-delay for the whole
    // stretch, then each stage over it, then the tone, dry sum and DC blocker frame by frame.
    static constexpr int32_t stretchFrames = 256;

    // Left stage i is 29 * (i + 1) + i * i frames long; the right one adds (i * 333 + 128) / 256.
    static int32_t stageLength(bool rightSide, int32_t stage);

    // Coefficients for the output rate, pre-delays, stage lengths, and silent lines.
    void reset(int32_t rate);

    // Replaces n frames by the reverb's output; n <= 0 changes nothing.
    void process(StereoFrame* frames, int32_t n);

    // A stretch of 1..stretchFrames frames, pre-delayed and through the 16 stages into left and
    // right, is taken in one of two ways. With both pre-delays at least the stretch long (as at
    // any usual rate), the pre-delay's frames for the stretch were all written before it:
    // diffuseAhead() diffuses them, the stretch's sends follow through sendWriter() frame by frame
    // (while the rest of a frame loop runs), then endStretch(). Otherwise diffuse() takes the
    // stretch's sends first. Both leave the same line and give the same frames as the pre-delay
    // run frame after frame.
    bool takesSendsAfterwards(int32_t count) const
    {
        return preDelayLine_.leftDelay() >= count && preDelayLine_.rightDelay() >= count;
    }
    void diffuseAhead(float* left, float* right, int32_t count);
    StereoPreDelay::Writer sendWriter() { return StereoPreDelay::Writer(preDelayLine_); }
    void endStretch(int32_t count) { preDelayLine_.advance(count); }
    void diffuse(const StereoFrame* send, float* left, float* right, int32_t count);

    // The rest of the reverb, frame by frame: the tone filters on the diffused frame (wet), then
    // the dry send plus that through the DC blockers (output). The states live in registers
    // while a loop runs; store() puts them back.
    class Tail {
    public:
        explicit Tail(StereoReverb& reverb)
            : tone_(reverb.toneFilterLeft_, reverb.toneFilterRight_)
            , dcBlocker_(reverb.dcBlockerLeft_, reverb.dcBlockerRight_)
        {
        }

        StereoPair wet(float left, float right) { return tone_.next(StereoPair{double(left), double(right)}); }

        FloatLanes output(const StereoFrame& send, StereoPair wet)
        {
            // The dry send plus the tone filter's output passes the denormal guard.
            const FloatLanes sum = toFloats(guarded(widen(send) + wet));
            return dcBlocker_.next(widenFloats(sum), sum);
        }

        void store()
        {
            tone_.store();
            dcBlocker_.store();
        }

    private:
        OnePolePair tone_;
        DcBlockerPair dcBlocker_;
    };

    // The changing state: the filters, the pre-delay and the rings of the stages, some 75 KB at
    // 44,100 Hz of the 17 MB of lines.
    void copyState(StateCopy& copy);

    int32_t preDelayLeft() const { return preDelayLine_.leftDelay(); }
    int32_t preDelayRight() const { return preDelayLine_.rightDelay(); }
    int32_t stageLengthInUse(bool rightSide, int32_t stage) const
    {
        return rightSide ? stages_[stage].right.length() : stages_[stage].left.length();
    }
    float toneCoefficient() const { return toneCoefficient_; }
    float dcCoefficient() const { return dcCoefficient_; }

private:
    // The 16 stages over a stretch, each side in its own array, in place.
    void runStages(float* left, float* right, int32_t count);

    struct StagePair {
        AllpassStage left;
        AllpassStage right;
    };

    StagePair stages_[stageCount];
    float toneCoefficient_;
    OnePoleLowPass toneFilterLeft_;
    OnePoleLowPass toneFilterRight_;
    float dcCoefficient_;
    DcBlocker dcBlockerLeft_;
    DcBlocker dcBlockerRight_;
    StereoPreDelay preDelayLine_;
};

} // namespace tinysong

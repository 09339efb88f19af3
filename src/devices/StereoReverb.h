#pragma once

#include "base/StateCopy.h"
#include "base/StereoFrame.h"
#include "devices/AllpassStage.h"
#include "devices/DcBlocker.h"
#include "devices/OnePoleLowPass.h"
#include "devices/StereoPair.h"
#include "devices/StereoPreDelay.h"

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

    // One stretch of 1..stretchFrames frames, for a chain that runs the reverb beside its own
    // steps. The stretch's sends are pre-delayed and diffused through the 16 stages first; then,
    // frame after frame, wet() puts a frame's diffused signal through the tone filters and
    // output() adds the dry send and runs the DC blockers. finish() stores what the stretch
    // moved on. The sends come in one of two ways:
    // - With both pre-delays at least the stretch long (as at any usual rate), the pre-delay's
    //   frames for the stretch were all written before it: diffuseAhead() diffuses them, and the
    //   stretch's sends follow frame by frame through takeSend(), while the chain's frame loop
    //   runs. takesSendsLater() says whether this way is open.
    // - Otherwise diffuse() takes all the stretch's sends at once.
    // Both leave the same lines and give the same frames as the reverb run frame after frame.
    class Stretch {
    public:
        Stretch(StereoReverb& reverb, int32_t count)
            : reverb_(reverb)
            , count_(count)
            , sendWriter_(reverb.preDelayLine_)
            , tone_(reverb.toneFilterLeft_, reverb.toneFilterRight_)
            , dcBlocker_(reverb.dcBlockerLeft_, reverb.dcBlockerRight_)
        {}

        bool takesSendsLater() const
        {
            return reverb_.preDelayLine_.leftDelay() >= count_ && reverb_.preDelayLine_.rightDelay() >= count_;
        }

        void diffuseAhead()
        {
            reverb_.diffuseAhead(count_);
            sendsLater_ = true;
        }
        void takeSend(int32_t frame, StereoFrame send) { sendWriter_.write(frame, send); }
        void diffuse(const StereoFrame* sends) { reverb_.diffuse(sends, count_); }

        StereoPair wet(int32_t frame)
        {
            return tone_.next(StereoPair{double(reverb_.diffusedLeft_[frame]), double(reverb_.diffusedRight_[frame])});
        }

        // The dry send plus the wet part (guarded) through the DC blockers, before its rounding
        // to float.
        StereoPair output(const StereoFrame& send, StereoPair wet)
        {
            return dcBlocker_.next(guardedToFloat(widen(send) + wet));
        }

        void finish()
        {
            if (sendsLater_)
                reverb_.preDelayLine_.advance(count_);
            tone_.store();
            dcBlocker_.store();
        }

    private:
        StereoReverb& reverb_;
        int32_t count_;
        bool sendsLater_ = false;
        StereoPreDelay::Writer sendWriter_;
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
    // A stretch pre-delayed into diffusedLeft_ and diffusedRight_ and through the 16 stages:
    // the frames the pre-delay already holds, or the sends given (see Stretch).
    void diffuseAhead(int32_t count);
    void diffuse(const StereoFrame* sends, int32_t count);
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
    // Scratch for one stretch. Here rather than in a Stretch: a Stretch's filter states stay in
    // registers only while nothing outside the loop can see the Stretch.
    float diffusedLeft_[stretchFrames];
    float diffusedRight_[stretchFrames];
};

} // namespace tinysong

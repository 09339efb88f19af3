#pragma once

#include "devices/AllpassStage.h"
#include "devices/DcBlocker.h"
#include "devices/OnePoleLowPass.h"
#include "devices/StereoPair.h"
#include "devices/StereoPreDelay.h"
#include "mix/StereoFrame.h"

#include <cstdint>

namespace tinysong {

// The master device's reverberation, run in place over its send: each side is delayed by its
// own pre-delay, diffused by 16 allpass stages, softened by a one-pole tone filter, added back
// to the dry send and passed through a DC blocker. The right side's stages are slightly longer,
// which decorrelates the sides. About 17 MB of lines: keep instances in static storage.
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

    // One stretch of 1..stretchFrames frames of send: sink(f, output) receives frame f's output
    // (FloatLanes), in frame order. The send is read for frame f before sink(f) is
    // called, so the sink may overwrite send frames up to f.
    template <class Sink>
    void processStretch(const StereoFrame* send, int32_t count, Sink&& sink)
    {
        float left[stretchFrames];
        float right[stretchFrames];
        diffuse(send, left, right, count);
        OnePolePair tone(toneFilterLeft_, toneFilterRight_);
        DcBlockerPair dcBlocker(dcBlockerLeft_, dcBlockerRight_);
        for (int32_t f = 0; f < count; ++f) {
            const StereoPair wet = tone.next(StereoPair{double(left[f]), double(right[f])});
            // The dry send plus the tone filter's output passes the denormal guard.
            const FloatLanes sum = toFloats(guarded(widen(send[f]) + wet));
            sink(f, dcBlocker.next(widenFloats(sum), sum));
        }
        tone.store();
        dcBlocker.store();
    }

    int32_t preDelayLeft() const { return preDelayLine_.leftDelay(); }
    int32_t preDelayRight() const { return preDelayLine_.rightDelay(); }
    int32_t stageLengthInUse(bool rightSide, int32_t stage) const
    {
        return rightSide ? stages_[stage].right.length() : stages_[stage].left.length();
    }
    float toneCoefficient() const { return toneCoefficient_; }
    float dcCoefficient() const { return dcCoefficient_; }

private:
    // The pre-delay and the 16 stages over a stretch of send, each side into its own array.
    void diffuse(const StereoFrame* send, float* left, float* right, int32_t count);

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

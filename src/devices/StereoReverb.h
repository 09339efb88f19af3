#pragma once

#include "devices/AllpassStage.h"
#include "devices/DcBlocker.h"
#include "devices/OnePoleLowPass.h"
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

    // Left stage i is 29 * (i + 1) + i * i frames long; the right one adds (i * 333 + 128) / 256.
    static int32_t stageLength(bool rightSide, int32_t stage);

    // Coefficients for the output rate, pre-delays, stage lengths, and silent lines.
    void reset(int32_t rate);

    // Replaces n frames by the reverb's output; n <= 0 changes nothing.
    void process(StereoFrame* frames, int32_t n);

    int32_t preDelayLeft() const { return preDelayLine_.leftDelay(); }
    int32_t preDelayRight() const { return preDelayLine_.rightDelay(); }
    int32_t stageLengthInUse(bool rightSide, int32_t stage) const
    {
        return rightSide ? stages_[stage].right.length() : stages_[stage].left.length();
    }
    float toneCoefficient() const { return toneCoefficient_; }
    float dcCoefficient() const { return dcCoefficient_; }

private:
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

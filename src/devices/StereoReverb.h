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

    // One stretch of 1..stretchFrames frames: source(f) gives frame f's send (a StereoFrame),
    // sink(f, output) receives frame f's output (FloatLanes). For each frame in turn source is
    // called before sink; with both pre-delays at least the stretch long (as at any usual rate),
    // the stages run on sends from before the stretch, so the source is called frame by frame
    // within the same loop as the sink.
    template <class Source, class Sink>
    void processStretch(int32_t count, Source&& source, Sink&& sink)
    {
        float left[stretchFrames];
        float right[stretchFrames];
        if (preDelayLine_.leftDelay() >= count && preDelayLine_.rightDelay() >= count) {
            // The pre-delay's frames for this stretch were all written before it.
            for (int32_t f = 0; f < count; ++f) {
                const StereoFrame delayed = preDelayLine_.peek(f);
                left[f] = delayed.left;
                right[f] = delayed.right;
            }
            diffuse(left, right, count);
            finish(left, right, count, [&](int32_t f) {
                const StereoFrame send = source(f);
                preDelayLine_.write(f, send);
                return send;
            }, sink);
            preDelayLine_.advance(count);
        } else {
            StereoFrame send[stretchFrames];
            for (int32_t f = 0; f < count; ++f) {
                send[f] = source(f);
                const StereoFrame delayed = preDelayLine_.next(send[f]);
                left[f] = delayed.left;
                right[f] = delayed.right;
            }
            diffuse(left, right, count);
            finish(left, right, count, [&](int32_t f) { return send[f]; }, sink);
        }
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
    // The 16 stages over a stretch, each side in its own array, in place.
    void diffuse(float* left, float* right, int32_t count);

    // The tone filters, the dry sum and the DC blockers over the diffused stretch, frame by frame.
    template <class Dry, class Sink>
    void finish(const float* left, const float* right, int32_t count, Dry&& dry, Sink&& sink)
    {
        OnePolePair tone(toneFilterLeft_, toneFilterRight_);
        DcBlockerPair dcBlocker(dcBlockerLeft_, dcBlockerRight_);
        for (int32_t f = 0; f < count; ++f) {
            const StereoFrame send = dry(f);
            const StereoPair wet = tone.next(StereoPair{double(left[f]), double(right[f])});
            // The dry send plus the tone filter's output passes the denormal guard.
            const FloatLanes sum = toFloats(guarded(widen(send) + wet));
            sink(f, dcBlocker.next(widenFloats(sum), sum));
        }
        tone.store();
        dcBlocker.store();
    }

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

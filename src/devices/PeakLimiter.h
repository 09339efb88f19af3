#pragma once

#include "base/StereoFrame.h"
#include "devices/StereoPair.h"

#include <cmath>

namespace tinysong {

// A stereo peak limiter that ends in a hard clip. The envelope follows the louder side's peak,
// rising with the attack coefficient and falling with the release coefficient; above 1.0 it
// sets the gain to envelope^-ratio, pulling the peaks back towards 1.0.
class PeakLimiter {
public:
    void setCoefficients(float attack, float release, float ratio)
    {
        attackCoef_ = attack;
        releaseCoef_ = release;
        limiterRatio_ = ratio;
    }
    void resetEnvelope() { limiterEnvelope_ = 1.0f; }
    float limiterEnvelope() const { return limiterEnvelope_; }
    float attackCoef() const { return attackCoef_; }
    float releaseCoef() const { return releaseCoef_; }

    // One frame: the envelope follows the frame's peak, the frame is scaled by the envelope's
    // gain and clipped. The arithmetic is PeakLimiterPair's (below), for one frame.
    StereoFrame next(StereoFrame input);

    float limiterRatio() const { return limiterRatio_; }
    void setLimiterEnvelope(float envelope) { limiterEnvelope_ = envelope; }

private:
    float limiterEnvelope_;
    float attackCoef_;
    float releaseCoef_;
    float limiterRatio_;
};

} // namespace tinysong

namespace tinysong {

// The limiter with the frame as a pair, in two halves: follow() steps the envelope (held in a
// register while a loop runs; store() puts it back), apply() forms the gain from an envelope and
// clips. A loop can so run the envelope's recursion without the calls of the power, and apply
// the gains in a pass of its own. The peak is the larger magnitude of the two sides (floats,
// compared exactly in double); k is the attack coefficient while the envelope is at most the
// peak, else the release; the decayed part (1 - k) * envelope is rounded to float before
// peak * k is added; the gain, 2^(ratio * log2(1 / envelope)) once the envelope is at least 1.0
// and 1 below, is kept as a float like every named value of the device.
class PeakLimiterPair {
public:
    explicit PeakLimiterPair(PeakLimiter& limiter)
        : limiter_(limiter)
        , envelope_(double(limiter.limiterEnvelope()))
        , attack_{double(limiter.attackCoef()), 1.0 - double(limiter.attackCoef())}
        , release_{double(limiter.releaseCoef()), 1.0 - double(limiter.releaseCoef())}
        , ratio_(double(limiter.limiterRatio()))
    {}

    // The envelope after this frame (a float value).
    double follow(StereoPair input)
    {
        const StereoPair sides = magnitude(input);
        const double peak = sides[0] > sides[1] ? sides[0] : sides[1];
        // k and 1 - k picked by a mask rather than a branch: on a signal near the envelope the
        // choice flips unpredictably from frame to frame.
        const StereoPair coefficients = splat(envelope_) > splat(peak) ? release_ : attack_;
        // The decayed part is rounded to float before the new peak share is added; the
        // envelope is a float.
        const float decayed = float(coefficients[1] * envelope_);
        envelope_ = double(float(peak * coefficients[0] + double(decayed)));
        return envelope_;
    }

    // The frame scaled by the gain of the envelope that follow() gave for it, and clipped.
    StereoFrame apply(StereoPair input, double envelope) const
    {
        double gain = 1.0;
        if (envelope >= 1.0)
            gain = double(float(std::exp2(ratio_ * std::log2(1.0 / envelope))));
        // The hard clip (clampUnit) on both lanes: at most -1 or not a number gives -1, at least 1 gives 1.
        const StereoPair scaled = input * gain;
        const StereoPair low = splat(-1.0);
        const StereoPair high = splat(1.0);
        const StereoPair raised = scaled > low ? scaled : low;
        return narrow(raised < high ? raised : high);
    }

    void store() { limiter_.setLimiterEnvelope(float(envelope_)); }

private:
    PeakLimiter& limiter_;
    double envelope_; // a float value
    StereoPair attack_; // k and 1 - k while the envelope rises
    StereoPair release_; // and while it falls
    double ratio_;
};

inline StereoFrame PeakLimiter::next(StereoFrame input)
{
    PeakLimiterPair pair(*this);
    const double envelope = pair.follow(widen(input));
    pair.store();
    return pair.apply(widen(input), envelope);
}

} // namespace tinysong

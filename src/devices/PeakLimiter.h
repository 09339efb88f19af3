#pragma once

#include "devices/FrameBuffers.h"
#include "mix/StereoFrame.h"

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

    StereoFrame next(StereoFrame input)
    {
        const float left = std::fabs(input.left);
        const float right = std::fabs(input.right);
        const float peak = left > right ? left : right;
        const float k = limiterEnvelope_ > peak ? releaseCoef_ : attackCoef_;
        // The decayed part is rounded to float before the new peak share is added.
        const float decayed = float((1.0 - double(k)) * double(limiterEnvelope_));
        limiterEnvelope_ = float(double(peak) * double(k) + double(decayed));
        // The power is formed as 2^(ratio * log2(1 / envelope)) in double; the gain is kept as
        // a float like every named value of the device.
        float gain = 1.0f;
        if (limiterEnvelope_ >= 1.0f)
            gain = float(std::exp2(double(limiterRatio_) * std::log2(1.0 / double(limiterEnvelope_))));
        return StereoFrame{float(clampUnit(double(input.left) * double(gain))),
                           float(clampUnit(double(input.right) * double(gain)))};
    }

private:
    float limiterEnvelope_;
    float attackCoef_;
    float releaseCoef_;
    float limiterRatio_;
};

} // namespace tinysong

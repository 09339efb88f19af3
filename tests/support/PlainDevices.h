#pragma once

// The master device and its reverb written the plain way, for the tests that hold the devices'
// optimised code to them bit for bit: full-size rings with a mask, frame after frame through
// every stage of the chain, each value computed in double and rounded to float where the design
// rounds, the 1e-18 guard spelled out. Nothing here shares code with src/devices; only the
// constants that init and reset derive from the rate are read from the device under test
// (their values have tests of their own).

#include "devices/MasterEffects.h"
#include "devices/StereoReverb.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tinysong::plain {

inline float guarded(double value)
{
    return float((value + double(1e-18f)) - double(1e-18f));
}

// One side of the reverb (the two sides share nothing but the pre-delay's position).
class PlainReverbSide {
public:
    PlainReverbSide(const StereoReverb& reverb, bool right)
        : lines_(17 * ringSize, 0.0f)
    {
        for (int i = 0; i < 16; ++i)
            lengths_[i] = reverb.stageLengthInUse(right, i);
        preDelay_ = right ? reverb.preDelayRight() : reverb.preDelayLeft();
        tone_ = reverb.toneCoefficient();
        dc_ = reverb.dcCoefficient();
    }

    float next(float dry)
    {
        float* pre = lines_.data() + 16 * ringSize;
        pre[(position_ + preDelay_) & (ringSize - 1)] = dry;
        float signal = pre[position_ & (ringSize - 1)];
        for (int i = 0; i < 16; ++i) {
            float* line = lines_.data() + i * ringSize;
            const float scaled = float(double(signal) * -0.81);
            const float output = float(double(line[position_ & (ringSize - 1)]) + double(scaled));
            line[(position_ + lengths_[i]) & (ringSize - 1)] = guarded(double(signal) + double(output) * 0.81);
            signal = output;
        }
        ++position_;
        toneState_ = guarded(double(toneState_) + (double(signal) - double(toneState_)) * double(tone_));
        const float sum = guarded(double(dry) + double(toneState_));
        dcState_ = guarded(double(dcState_) + (double(sum) - double(dcState_)) * double(dc_));
        return float(double(sum) - double(dcState_));
    }

private:
    static constexpr int32_t ringSize = 131072;

    std::vector<float> lines_;
    int32_t lengths_[16];
    int32_t preDelay_;
    float tone_, dc_;
    float toneState_ = 0.0f;
    float dcState_ = 0.0f;
    int32_t position_ = 0;
};

// The whole master chain, one frame at a time, fresh from a reset: the routing, the send
// smoother, both echoes, the reverb, the high-pass, the limiter and the clip.
class PlainMasterChain {
public:
    explicit PlainMasterChain(const MasterEffects& effects)
        : left_(effects.reverb(), false)
        , right_(effects.reverb(), true)
        , firstLine_(2 * ringSize, 0.0f)
        , secondLine_(2 * ringSize, 0.0f)
        , leftTap_(18 * effects.delayUnit())
        , rightTap_(27 * effects.delayUnit())
        , dc_(effects.dcCoefficient())
        , attack_(effects.limiter().attackCoef())
        , release_(effects.limiter().releaseCoef())
        , ratio_(effects.limiter().limiterRatio())
    {}

    // As MasterEffects::process: out holds the frames the renderer left there, channels 32
    // buffers of which any may be null (or the table itself).
    void process(StereoFrame* out, StereoFrame* const* channels, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = frame(out[i], channels, i);
    }

    float limiterEnvelope() const { return envelope_; }

private:
    static constexpr int32_t ringSize = 65536;

    static float add(float a, float b) { return float(double(a) + double(b)); }
    static float addScaled(float a, float b, double gain) { return float(double(a) + double(b) * gain); }
    static float clampUnit(double x) { return x <= -1.0 || std::isnan(x) ? -1.0f : x >= 1.0 ? 1.0f : float(x); }

    // One side of an echo: y is read at the position, the input plus feedback * y is written
    // `tap` frames ahead; returns dry * input + wet * y.
    static float echo(float* line, int32_t position, int32_t tap, float in, double feedback, double dry, double wet)
    {
        const float y = line[position];
        line[(position + tap) & (ringSize - 1)] = guarded(double(in) + feedback * double(y));
        return float(dry * double(in) + wet * double(y));
    }

    StereoFrame frame(StereoFrame out, StereoFrame* const* channels, int32_t i)
    {
        const auto channel = [&](int ch) -> const StereoFrame* {
            return channels != nullptr && channels[ch] != nullptr ? channels[ch] + i : nullptr;
        };
        StereoFrame reverbSend{0.0f, 0.0f};
        if (const StereoFrame* c = channel(0))
            out = {add(out.left, c->left), add(out.right, c->right)};

        StereoFrame send{0.0f, 0.0f};
        for (int ch = 1; ch <= 8; ++ch) {
            if (const StereoFrame* c = channel(ch))
                send = {add(send.left, c->left), add(send.right, c->right)};
        }
        smoothLeft_ = float(double(smoothLeft_) + (double(send.left) - double(smoothLeft_)) * 0.8);
        smoothRight_ = float(double(smoothRight_) + (double(send.right) - double(smoothRight_)) * 0.8);
        float* first = firstLine_.data();
        send.left = echo(first, firstPosition_, leftTap_, smoothLeft_, 0.5, 1.0, 0.125);
        send.right = echo(first + ringSize, firstPosition_, rightTap_, smoothRight_, 0.5, 1.0, 0.125);
        firstPosition_ = (firstPosition_ + 1) & (ringSize - 1);
        reverbSend = {add(reverbSend.left, send.left), add(reverbSend.right, send.right)};

        send = {0.0f, 0.0f};
        for (int ch = 9; ch <= 10; ++ch) {
            if (const StereoFrame* c = channel(ch))
                send = {addScaled(send.left, c->left, 4.0), addScaled(send.right, c->right, 4.0)};
        }
        float* second = secondLine_.data();
        send.left = echo(second, secondPosition_, leftTap_, send.left, 0.125, 0.25, 0.0);
        send.right = echo(second + ringSize, secondPosition_, rightTap_, send.right, 0.125, 0.5, 0.0);
        secondPosition_ = (secondPosition_ + 1) & (ringSize - 1);
        reverbSend = {addScaled(reverbSend.left, send.left, 6.0), addScaled(reverbSend.right, send.right, 6.0)};
        out = {addScaled(out.left, send.left, 6.0), addScaled(out.right, send.right, 6.0)};
        if (const StereoFrame* c = channel(11))
            out = {addScaled(out.left, c->left, 4.0), addScaled(out.right, c->right, 4.0)};

        reverbSend = {left_.next(reverbSend.left), right_.next(reverbSend.right)};
        out = {add(out.left, reverbSend.left), add(out.right, reverbSend.right)};

        highLeft_ = guarded(double(highLeft_) + (double(out.left) - double(highLeft_)) * double(dc_));
        highRight_ = guarded(double(highRight_) + (double(out.right) - double(highRight_)) * double(dc_));
        out = {float(double(out.left) - double(highLeft_)), float(double(out.right) - double(highRight_))};

        const float peakLeft = std::fabs(out.left);
        const float peakRight = std::fabs(out.right);
        const float peak = peakLeft > peakRight ? peakLeft : peakRight;
        const float k = envelope_ > peak ? release_ : attack_;
        envelope_ = float(double(peak) * double(k) + double(float((1.0 - double(k)) * double(envelope_))));
        const double gain =
            envelope_ >= 1.0f ? double(float(std::exp2(double(ratio_) * std::log2(1.0 / double(envelope_))))) : 1.0;
        return {clampUnit(double(out.left) * gain), clampUnit(double(out.right) * gain)};
    }

    PlainReverbSide left_;
    PlainReverbSide right_;
    std::vector<float> firstLine_; // the left side's ring, then the right side's
    std::vector<float> secondLine_;
    int32_t firstPosition_ = 0;
    int32_t secondPosition_ = 0;
    int32_t leftTap_;
    int32_t rightTap_;
    float smoothLeft_ = 0.0f;
    float smoothRight_ = 0.0f;
    float dc_;
    float highLeft_ = 0.0f;
    float highRight_ = 0.0f;
    float attack_;
    float release_;
    float ratio_;
    float envelope_ = 1.0f;
};

} // namespace tinysong::plain

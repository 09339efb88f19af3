#include "devices/StereoReverb.h"

#include "base/DenormalGuard.h"

#include <algorithm>
#include <cmath>

namespace tinysong {

namespace {

constexpr int32_t stageSpacing = 29;
constexpr float singlePi = 3.1415927410125732f;
constexpr float singleHalfPi = 1.5707963705062866f;
// One unit in the last place below the singles nearest to 0.064 and 0.078 seconds. Keep them
// exact: at other rates the rounded pre-delay can depend on that last unit.
constexpr float preDelayLeftSeconds = 0.06399999558925629f;
constexpr float preDelayRightSeconds = 0.07799999415874481f;

} // namespace

int32_t StereoReverb::stageLength(bool rightSide, int32_t stage)
{
    const int32_t left = stageSpacing * (stage + 1) + stage * stage;
    return rightSide ? left + (stage * 333 + 128) / 256 : left;
}

void StereoReverb::reset(int32_t rate)
{
    // 1000 * 0.0001 * (44100 / rate) * pi/2 with single constants, in double; 0.15643446 at
    // 44,100 Hz.
    toneCoefficient_ =
        float(std::sin(double(1000.0f) * (double(0.0001f) * (double(44100.0f) / double(rate))) * double(singleHalfPi)));
    toneFilterLeft_.setCoefficient(toneCoefficient_);
    toneFilterRight_.setCoefficient(toneCoefficient_);
    toneFilterLeft_.clear();
    toneFilterRight_.clear();

    dcCoefficient_ = float(2.0 * std::sin(3.0 / double(rate) * double(singlePi)));
    dcBlockerLeft_.setCoefficient(dcCoefficient_);
    dcBlockerRight_.setCoefficient(dcCoefficient_);
    dcBlockerLeft_.clear();
    dcBlockerRight_.clear();

    // Rounded to nearest, ties to even (the device mode rounds to nearest).
    preDelayLine_.reset(int32_t(std::nearbyint(double(rate) * double(preDelayLeftSeconds))),
                        int32_t(std::nearbyint(double(rate) * double(preDelayRightSeconds))));

    for (int32_t i = 0; i < stageCount; ++i) {
        stages_[i].left.reset(stageLength(false, i));
        stages_[i].right.reset(stageLength(true, i));
    }
}

void StereoReverb::copyState(StateCopy& copy)
{
    copy.value(toneFilterLeft_);
    copy.value(toneFilterRight_);
    copy.value(dcBlockerLeft_);
    copy.value(dcBlockerRight_);
    preDelayLine_.copyState(copy);
    for (StagePair& stage : stages_) {
        stage.left.copyState(copy);
        stage.right.copyState(copy);
    }
}

void StereoReverb::diffuseAhead(int32_t count)
{
    for (int32_t f = 0; f < count; ++f) {
        const StereoFrame delayed = preDelayLine_.peek(f);
        diffusedLeft_[f] = delayed.left;
        diffusedRight_[f] = delayed.right;
    }
    runStages(diffusedLeft_, diffusedRight_, count);
}

void StereoReverb::diffuse(const StereoFrame* sends, int32_t count)
{
    for (int32_t f = 0; f < count; ++f) {
        const StereoFrame delayed = preDelayLine_.next(sends[f]);
        diffusedLeft_[f] = delayed.left;
        diffusedRight_[f] = delayed.right;
    }
    runStages(diffusedLeft_, diffusedRight_, count);
}

void StereoReverb::runStages(float* left, float* right, int32_t count)
{
    // Stage after stage over the stretch rather than frame after frame through all the stages:
    // each stage sees its samples in the same order, so the result is the same, and a stage's
    // loop runs several samples at a time.
    for (StagePair& stage : stages_) {
        stage.left.process(left, count);
        stage.right.process(right, count);
    }
}

void StereoReverb::process(StereoFrame* frames, int32_t n)
{
    for (int32_t start = 0; start < n; start += stretchFrames) {
        StereoFrame* piece = frames + start;
        const int32_t count = std::min(stretchFrames, n - start);
        Stretch stretch(*this, count);
        stretch.diffuse(piece);
        for (int32_t f = 0; f < count; ++f)
            piece[f] = narrow(stretch.output(piece[f], stretch.wet(f)));
        stretch.finish();
    }
}

} // namespace tinysong

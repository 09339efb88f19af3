#include "devices/MasterEffects.h"

#include "devices/FrameBuffers.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tinysong {

namespace {

constexpr int32_t firstChannelOfFirstEcho = 1;
constexpr int32_t lastChannelOfFirstEcho = 8;
constexpr double sendSmoothing = 0.8; // a double, unlike the single pi below
constexpr float singlePi = 3.1415927410125732f;

// Zero at start like every large work area, about 18 MB; plain data, so no constructor runs
// before (or after) a master chunk initialises it.
static_assert(std::is_trivially_default_constructible_v<MasterEffects>);
MasterEffects theMasterEffects;

void initEntry(VoiceBlock* block, int32_t, int32_t)
{
    // The rate comes from the Player, not from the arguments.
    theMasterEffects.init(blockOutputRate(block));
}

void reservedEntry(VoiceBlock*) {}

void resetEntry(VoiceBlock* block)
{
    theMasterEffects.reset(blockOutputRate(block));
}

void processEntry(VoiceBlock*, StereoFrame* out, StereoFrame* const* channelBuffers, int32_t n)
{
    theMasterEffects.process(out, channelBuffers, n);
}

constexpr DeviceDescriptor makeDescriptor()
{
    DeviceDescriptor d{};
    d.stateSize = 0; // the state is the static record
    d.entries.init = initEntry;
    d.entries.reservedGlobalEntry = reservedEntry;
    d.entries.reset = resetEntry;
    d.entries.process = processEntry;
    return d;
}

constexpr DeviceDescriptor descriptor = makeDescriptor();

} // namespace

MasterEffects& masterEffects()
{
    return theMasterEffects;
}

const DeviceDescriptor& masterEffectsDescriptor()
{
    return descriptor;
}

void MasterEffects::init(int32_t rate)
{
    syncTempo_ = syncTempoDefault;
    rate_ = rate;
    // One tick at the sync tempo, by the player's own tick rule: 648 frames at 44,100 Hz.
    delayUnit_ = int32_t((int64_t(rate) * 640) / (int64_t(syncTempo_) * 256));
    firstEcho_.setTapDistances(leftEchoTicks * delayUnit_, rightEchoTicks * delayUnit_);
    secondEcho_.setTapDistances(leftEchoTicks * delayUnit_, rightEchoTicks * delayUnit_);

    // 10 ms attack, 1 s release.
    const float attack = float(1.0 - std::exp(-1.0 / (double(rate) * 0.01)));
    const float release = float(1.0 - std::exp(-1.0 / double(rate)));
    limiter_.setCoefficients(attack, release, 1.0f);
    limiter_.resetEnvelope();

    // A 3 Hz corner.
    dcCoefficient_ = float(2.0 * std::sin(double(singlePi) * 3.0 / double(rate)));
    dcBlockerLeft_.setCoefficient(dcCoefficient_);
    dcBlockerRight_.setCoefficient(dcCoefficient_);
    dcBlockerLeft_.clear();
    dcBlockerRight_.clear();
    sendSmootherLeft_.setCoefficient(sendSmoothing);
    sendSmootherRight_.setCoefficient(sendSmoothing);
    sendSmootherLeft_.clear();
    sendSmootherRight_.clear();
}

void MasterEffects::reset(int32_t rate)
{
    reverb_.reset(rate);
    firstEcho_.clear();
    secondEcho_.clear();
    limiter_.resetEnvelope();
    dcBlockerLeft_.clear();
    dcBlockerRight_.clear();
}

void MasterEffects::process(StereoFrame* out, StereoFrame* const* channelBuffers, int32_t n)
{
    if (out == nullptr)
        return;
    StereoFrame* buffers[32] = {};
    for (int32_t offset = 0; offset < n; offset += scratchFrames) {
        const int32_t count = std::min(n - offset, scratchFrames);
        if (channelBuffers != nullptr) {
            for (int ch = 0; ch < 32; ++ch)
                buffers[ch] = channelBuffers[ch] != nullptr ? channelBuffers[ch] + offset : nullptr;
        }
        processPiece(out + offset, buffers, count);
    }
}

void MasterEffects::processPiece(StereoFrame* out, StereoFrame* const* buffers, int32_t n)
{
    clearFrames(reverbSend_, n);
    addFrames(buffers[0], out, n);

    // Channels 1..8: smoothed, then the first echo, into the reverb send.
    clearFrames(echoSend_, n);
    for (int32_t ch = firstChannelOfFirstEcho; ch <= lastChannelOfFirstEcho; ++ch)
        addFrames(buffers[ch], echoSend_, n);
    for (int32_t i = 0; i < n; ++i) {
        echoSend_[i].left = sendSmootherLeft_.nextUnguarded(echoSend_[i].left);
        echoSend_[i].right = sendSmootherRight_.nextUnguarded(echoSend_[i].right);
    }
    for (int32_t i = 0; i < n; ++i)
        echoSend_[i] = firstEcho_.next(echoSend_[i], firstEchoGains);
    addFrames(echoSend_, reverbSend_, n);

    // Channels 9 and 10: the second echo, into the send and straight to the output.
    clearFrames(echoSend_, n);
    addScaledFrames(buffers[9], echoSend_, n, 4.0);
    addScaledFrames(buffers[10], echoSend_, n, 4.0);
    for (int32_t i = 0; i < n; ++i)
        echoSend_[i] = secondEcho_.next(echoSend_[i], secondEchoGains);
    addScaledFrames(echoSend_, reverbSend_, n, 6.0);
    addScaledFrames(echoSend_, out, n, 6.0);

    addScaledFrames(buffers[11], out, n, 4.0);

    reverb_.process(reverbSend_, n);
    addFrames(reverbSend_, out, n);

    for (int32_t i = 0; i < n; ++i) {
        out[i].left = dcBlockerLeft_.next(out[i].left);
        out[i].right = dcBlockerRight_.next(out[i].right);
    }
    for (int32_t i = 0; i < n; ++i)
        out[i] = limiter_.next(out[i]);
}

} // namespace tinysong

#pragma once

#include "base/Device.h"
#include "base/StereoFrame.h"
#include "devices/DcBlocker.h"
#include "devices/EchoLine.h"
#include "devices/OnePoleLowPass.h"
#include "devices/PeakLimiter.h"
#include "devices/StereoReverb.h"

#include <cstdint>

namespace tinysong {

// The first echo (channels 1..8): half of each repeat is fed back; an eighth of it is heard
// next to the full dry send.
constexpr EchoGains firstEchoGains{0.5, 1.0, 0.125, 1.0, 0.125};
// The second echo (channels 9, 10): its line runs with an eighth fed back, but nothing of it is
// heard (wet 0); only the dry gains, a quarter on the left and a half on the right, pass.
constexpr EchoGains secondEchoGains{0.125, 0.25, 0.0, 0.5, 0.0};
// Both lines tap 18 ticks back on the left and 27 on the right, a tick being delayUnit frames.
constexpr int32_t leftEchoTicks = 18;
constexpr int32_t rightEchoTicks = 27;

// The master slot's device. Once per mixed stretch it routes fixed pattern channels to fixed
// effect chains and sums them into the output:
//   channel 0        straight to the output;
//   channels 1..8    summed, smoothed, first echo, into the reverb send;
//   channels 9, 10   4x each, summed, second echo, then 6x into the send and 6x to the output;
//   channel 11       4x to the output;
//   channels 12..31  ignored;
//   the reverb send  through the stereo reverb (send plus reverberation) into the output;
// then a DC high-pass, a peak limiter and a hard clip at +-1. No parameters: every gain and
// time is fixed. Nothing is allocated while processing.
class MasterEffects {
public:
    static constexpr int32_t syncTempoDefault = 170;

    // Rate-dependent constants and cleared filter states; the lines are left as they are.
    void init(int32_t rate);
    // Clears the reverb, both echo lines, the send smoother and the high-pass, and rests the
    // limiter at 1.0: what a song plays after a reset does not depend on what was played before.
    void reset(int32_t rate);
    // out holds n zeroed frames on entry and the finished mix on return. channelBuffers holds
    // 32 pointers, any of them null (a null table counts as all null). n <= 0 changes nothing;
    // the frames are processed in the reverb's stretches.
    void process(StereoFrame* out, StereoFrame* const* channelBuffers, int32_t n);

    // What playing changes, for a seek snapshot: the filters, the limiter, the live part of
    // both echo lines and the reverb's rings; about 370 KB at 44,100 Hz of the 18 MB record.
    // The constants init sets are left alone.
    void copyState(StateCopy& copy);

    int32_t rate() const { return rate_; }
    int32_t delayUnit() const { return delayUnit_; }
    const PeakLimiter& limiter() const { return limiter_; }
    float dcCoefficient() const { return dcCoefficient_; }
    int32_t firstEchoPosition() const { return firstEcho_.position(); }
    int32_t secondEchoPosition() const { return secondEcho_.position(); }
    const StereoReverb& reverb() const { return reverb_; }

private:
    static constexpr int32_t routedChannels = 12;
    // sources holds the 12 routed channels, a silent stretch standing in for each one that is off.
    void processStretch(StereoFrame* out, const StereoFrame* const* sources, int32_t n);

    int32_t rate_;
    EchoLine firstEcho_;
    EchoLine secondEcho_;
    PeakLimiter limiter_;
    int32_t syncTempo_;
    int32_t delayUnit_;
    float dcCoefficient_;
    DcBlocker dcBlockerLeft_;
    DcBlocker dcBlockerRight_;
    OnePoleLowPass sendSmootherLeft_;
    OnePoleLowPass sendSmootherRight_;
    StereoReverb reverb_;
    // Stands in for a channel that is off: adding -0 leaves every value as it is (x + -0 is x
    // for any x, +0, -0, infinities and NaN included, and -0 * 4 is -0), so a silent source
    // needs no branch in the frame loop and changes no bit. Filled by init rather than
    // initialised as a constant, which would store its bytes in the small program's file.
    StereoFrame silentStretch_[StereoReverb::stretchFrames];
};

// The record of a master effects instance (in its state: each song has its own), for
// inspection; null when the instance is not one of this device's.
const MasterEffects* masterEffectsOf(DeviceInstance& instance);

// The slot-0 descriptor: init, the do-nothing reserved entry, reset and process.
const DeviceDescriptor& masterEffectsDescriptor();

} // namespace tinysong

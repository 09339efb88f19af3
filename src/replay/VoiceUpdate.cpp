#include "replay/VoiceUpdate.h"

#include "replay/FilterClassSteps.h"
#include "replay/Pitch.h"
#include "replay/Player.h"

#include <algorithm>

namespace tinysong {

namespace {

// A cut voice stops one tick after the cut: its volume factor is 0 meanwhile.
void runFadeAndCut(Player& player, Channel& channel, ChannelTickValues& values)
{
    if (channel.fadeTicks > 0) {
        --channel.fadeTicks;
        values.volumeFactor = 0.0;
        if (channel.fadeTicks == 0) {
            foldChannel(channel);
            channel.active = 0;
            channel.note = noteNone;
        }
    }
    if (player.tick == channel.cutTick) {
        channel.volume = 0.0;
        values.volumeFactor = 0.0;
        channel.fadeTicks = 1;
        channel.shortRamp = 1;
    }
}

// Linear pan law: the centre gives each side half the volume. Computed in double, stored as f32.
void setGainTargets(Channel& channel, double volumeFactor)
{
    double v = std::clamp(channel.volume * 0.015625, 0.0, 1.0);
    v = std::clamp(v * volumeFactor, 0.0, 1.0);
    const double q = std::clamp(channel.pan * 0.00390625, 0.0, 1.0);
    channel.gainTarget.right = float(q * v);
    channel.gainTarget.left = float((1.0 - q) * v);
}

// A fresh note in a custom module starts at its level at once (the background copy hides the
// jump); in a plain module, or with the soft-attack flag, it fades in from silence.
void startGains(const Player& player, Channel& channel)
{
    const bool softAttack = channel.instrument != nullptr && (channel.instrument->header.flags() & flagSoftAttack) != 0;
    if (player.customModule != 0 && !softAttack)
        channel.gain = channel.gainTarget;
    else
        channel.gain = StereoFrame{0.0f, 0.0f};
    channel.gainStep = StereoFrame{0.0f, 0.0f};
    channel.gainRampLeft = 0;
}

void armGainRamp(const Player& player, Channel& channel)
{
    // Written as "not equal" so that a NaN on either side also counts as a difference.
    const bool differs =
        !(channel.gain.left == channel.gainTarget.left) || !(channel.gain.right == channel.gainTarget.right);
    if (!differs)
        return;
    int32_t frames = player.samplesPerTick;
    if (channel.shortRamp == 1)
        frames = std::max(frames / 2, 1);
    channel.gainRampLeft = frames;
    // Single precision, as the mixer adds these steps frame by frame.
    channel.gainStep.left = (channel.gainTarget.left - channel.gain.left) / float(frames);
    channel.gainStep.right = (channel.gainTarget.right - channel.gain.right) / float(frames);
}

void updateChannelGain(const Player& player, Channel& channel)
{
    GainRamp& gain = channel.channelGain;
    gain.target = float(channel.channelVolume) * 0.015625f;
    if (player.firstTick == 1) {
        gain.current = gain.target;
        gain.step = 0.0f;
        gain.framesLeft = 0;
    } else if (!(gain.current == gain.target)) {
        gain.framesLeft = player.samplesPerTick;
        gain.step = (gain.target - gain.current) / float(player.samplesPerTick);
    }
}

} // namespace

void foldChannel(Channel& channel)
{
    channel.clickTail.left += channel.lastOutput.left;
    channel.clickTail.right += channel.lastOutput.right;
    channel.lastOutput = StereoFrame{0.0f, 0.0f};
}

void updateVoice(Player& player, Channel& channel, ChannelTickValues& values)
{
    runFadeAndCut(player, channel, values);
    updatePitch(player, channel);
    if (channel.stepFixed == 0) {
        foldChannel(channel);
        channel.active = 0;
    }
    channel.filterClass = filterClassForStep(channel.stepFixed);
    setGainTargets(channel, values.volumeFactor);
    if (channel.triggered == 1)
        startGains(player, channel);
    armGainRamp(player, channel);
    updateChannelGain(player, channel);
}

} // namespace tinysong

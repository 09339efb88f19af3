#include "mix/BlockRenderer.h"

#include "base/FloatingPointMode.h"
#include "base/ProgramOptions.h"
#include "mix/ChannelMixer.h"
#include "replay/Player.h"
#include "replay/RowProcessing.h"
#include "replay/Sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tinysong {

float clampBranchless(float x, float lo, float hi)
{
    // Beyond the bounds the formula alone is no clamp: x - lo and x - hi are rounded to float,
    // so their difference is no longer hi - lo (1.0000001 stays, 1e10 gives 2, 1e30 gives 0,
    // full scale turned to silence). So x is limited first; inside the bounds that changes
    // nothing, and at lo and hi the formula gives them exactly. A NaN stays NaN, as before.
    x = std::min(std::max(x, lo), hi);
    float a = x - lo;
    float b = x - hi;
    float s = lo + hi;
    // The absolute values, the sum and the halving are done in double, then rounded once.
    return float((std::fabs(double(a)) + double(s) - std::fabs(double(b))) * 0.5);
}

void updateGlobalVolume(Player& player)
{
    const int masterVolume = player.header.masterVolume() & 0x7F;
    const float target = float((masterVolume / 127.0) * (player.globalVolume * 0.0078125));
    GainRamp& gain = player.masterGain;
    gain.target = target;
    if (player.firstTick) {
        gain.current = target;
        gain.step = 0.0f;
        gain.framesLeft = 0;
    } else if (gain.current != target) {
        gain.framesLeft = player.samplesPerTick;
        gain.step = (target - gain.current) / float(player.samplesPerTick);
    }
}

void playerTick(Player& player)
{
    sequencerTick(player);
    processChannels(player);
    updateGlobalVolume(player);
    player.firstTick = 0;
}

namespace {

typedef float FourFloats __attribute__((vector_size(4 * sizeof(float))));
typedef int32_t FourWords __attribute__((vector_size(4 * sizeof(int32_t))));

// destination[k] + sources[0][k] + sources[1][k] + ..., added in that order, for every frame:
// what adding each source to the destination in turn gives, with one pass over the destination
// instead of one per source. Two frames at a time in the four lanes, each lane the float
// additions of its own side and frame.
void addAllFrames(StereoFrame* destination, const StereoFrame* const* sources, int32_t sourceCount, int32_t count)
{
    int32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        FourFloats sum;
        std::memcpy(&sum, destination + k, sizeof sum);
        for (int32_t s = 0; s < sourceCount; ++s) {
            FourFloats frames;
            std::memcpy(&frames, sources[s] + k, sizeof frames);
            sum += frames;
        }
        std::memcpy(destination + k, &sum, sizeof sum);
    }
    for (; k < count; ++k)
        for (int32_t s = 0; s < sourceCount; ++s) {
            destination[k].left += sources[s][k].left;
            destination[k].right += sources[s][k].right;
        }
}

// A channel with no voice, no click tail and a settled channel gain: mixing it would only fill
// its buffer with +0.0 (the gain is never negative) and change none of its state.
bool restsSilent(const Channel& channel)
{
    return channel.enabled && (!channel.active || channel.instrument == nullptr) && channel.clickTail.left == 0.0f &&
           channel.clickTail.right == 0.0f && channel.channelGain.framesLeft == 0;
}

// Most background channels are silent most of the time. Adding such a one's zeros to the
// parent leaves every frame as it was, since no mix buffer ever holds -0.0 (a sum that comes to
// zero in round-to-nearest is +0.0). So such a channel is neither mixed nor added; its buffer
// is not read by anything else.
bool silentBackground(const Channel& channel)
{
    return channel.parent != nullptr && restsSilent(channel);
}

// The channels a chunk need not mix: the silent background channels, and, where the renderer
// sums the pattern channels itself, the silent pattern channels that no background voice adds
// to. Such a pattern channel's zeros would add nothing but a change of sign to a -0.0 in the
// output (a channel gain of zero makes those), which the final clamp turns into +0.0 anyway;
// and a zero moves no peak. A master device is handed every heard buffer, so with one the
// pattern channels are all mixed.
void findQuietChannels(const Player& player, bool deviceMixes, bool (&quiet)[channelCount])
{
    for (int c = 0; c < channelCount; ++c) {
        const Channel& channel = player.channels[c];
        quiet[c] = c >= patternChannelCount ? silentBackground(channel) : !deviceMixes && restsSilent(channel);
    }
    for (int b = patternChannelCount; b < channelCount; ++b) {
        const Channel& background = player.channels[b];
        if (!quiet[b] && background.parent != nullptr)
            quiet[background.parent->index] = false;
    }
}

// Whether a pattern channel reaches the output: muted neither by the song nor by the host.
bool channelHeard(const Player& player, const Channel& channel)
{
    return channel.enabled && !channel.muted &&
           (!embeddingControls || (player.hostMutedChannels >> channel.index & 1u) == 0);
}

// The larger magnitudes of frames [from, end), left and right, into left and right. Two frames
// at a time in the four lanes, each lane keeping its own maximum, then the lanes of each side
// combined. Every step is std::max (the larger, or the kept value when the new one is not a
// number), and a maximum of magnitudes does not depend on the order it is taken in: the same
// values as one frame after the other (the plain loop in the renderer's tests).
void foldPeaks(const StereoFrame* frames, int32_t from, int32_t end, float& left, float& right)
{
    const FourWords magnitudeBits = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    FourFloats kept = {left, right, left, right};
    int32_t k = from;
    for (; k + 2 <= end; k += 2) {
        FourFloats values;
        std::memcpy(&values, frames + k, sizeof values);
        const FourFloats magnitudes = FourFloats(FourWords(values) & magnitudeBits);
        kept = kept < magnitudes ? magnitudes : kept;
    }
    left = std::max(kept[0], kept[2]);
    right = std::max(kept[1], kept[3]);
    for (; k < end; ++k) {
        left = std::max(left, std::fabs(frames[k].left));
        right = std::max(right, std::fabs(frames[k].right));
    }
}

// The peak magnitude of each heard channel over frames [at, at + count) of the block, folded
// into the segments those frames belong to. Runs after the background voices have been added,
// so a channel's level includes its fading previous voice. A quiet channel (not mixed: zeros)
// moves no peak.
void measureChannelPeaks(const Player& player, const bool (&quiet)[channelCount], ChannelPeaks& peaks, int32_t at,
                         int32_t count)
{
    for (int i = 0; i < patternChannelCount; ++i) {
        const Channel& channel = player.channels[i];
        if (!channelHeard(player, channel) || quiet[i])
            continue;
        for (int32_t k = 0; k < count;) {
            const int32_t segment = (at + k) / levelSegmentFrames;
            const int32_t end = std::min(count, (segment + 1) * levelSegmentFrames - at);
            float left = 0.0f;
            float right = 0.0f;
            foldPeaks(channel.mixBuffer, k, end, left, right);
            k = end;
            StereoFrame& peak = peaks.segments[segment][i];
            peak.left = std::max(peak.left, left);
            peak.right = std::max(peak.right, right);
        }
    }
}

void runMasterDevice(Player& player, StereoFrame* output, int32_t count)
{
    DeviceInstance& device = *player.masterDevice;
    VoiceBlock* shared = device.enterSharedBlock(); // masterDeviceProcesses made sure it exists
    DeviceFloatingPointMode mode;
    device.entries.process(shared, output, player.channelBuffers, count);
}

} // namespace

bool masterDeviceProcesses(const Player& player)
{
    // Without a block to run on, process cannot be called: the renderer sums as without it.
    return player.customModule && player.masterDevice != nullptr && player.masterDevice->entries.process != nullptr &&
           player.masterDevice->hasSharedBlock();
}

void renderBlock(Player& player, StereoFrame* block)
{
    renderBlock(player, block, nullptr);
}

void renderBlock(Player& player, StereoFrame* block, TickListener* listener)
{
    DeviceFloatingPointMode mode;

    for (int i = 0; i < patternChannelCount; ++i) {
        Channel& channel = player.channels[i];
        player.channelBuffers[i] = channelHeard(player, channel) ? channel.mixBuffer : nullptr;
    }
    if (embeddingControls && player.channelPeaks != nullptr)
        std::memset(player.channelPeaks, 0, sizeof(ChannelPeaks));

    std::memset(block, 0, sizeof(StereoFrame) * blockFrames);
    int32_t framesLeft = blockFrames;
    StereoFrame* output = block;
    const bool stereo = (player.header.masterVolume() & 0x80) != 0;

    while (framesLeft > 0) {
        if (player.framesToNextTick == 0) {
            playerTick(player);
            // Read after the tick, so a tempo change made by this tick sets its own length.
            player.framesToNextTick = player.samplesPerTick;
            if (listener != nullptr)
                listener->tickRendered(player, blockFrames - framesLeft);
        }
        const int32_t n = std::min({framesLeft, player.framesToNextTick, chunkFrames});

        const bool deviceMixes = masterDeviceProcesses(player);
        bool quiet[channelCount];
        findQuietChannels(player, deviceMixes, quiet);
        for (int c = 0; c < channelCount; ++c)
            if (!quiet[c])
                mixChannel(player, player.channels[c], n);

        for (int b = patternChannelCount; b < channelCount; ++b) {
            Channel& background = player.channels[b];
            if (background.parent != nullptr && background.parent->enabled && !quiet[b]) {
                const StereoFrame* voice = background.mixBuffer;
                addAllFrames(background.parent->mixBuffer, &voice, 1, n);
            }
        }
        if (embeddingControls && player.channelPeaks != nullptr)
            measureChannelPeaks(player, quiet, *player.channelPeaks, blockFrames - framesLeft, n);

        if (deviceMixes) {
            runMasterDevice(player, output, n);
        } else {
            const StereoFrame* heard[patternChannelCount];
            int32_t heardCount = 0;
            for (int i = 0; i < patternChannelCount; ++i) {
                const Channel& channel = player.channels[i];
                if (channelHeard(player, channel) && !quiet[i])
                    heard[heardCount++] = channel.mixBuffer;
            }
            addAllFrames(output, heard, heardCount, n);
        }

        applyRampedGain(output, n, player.masterGain);

        if (!stereo) {
            for (int32_t k = 0; k < n; ++k) {
                const float mono = (output[k].left + output[k].right) * 0.5f;
                output[k].left = mono;
                output[k].right = mono;
            }
        }

        for (int32_t k = 0; k < n; ++k) {
            output[k].left = clampBranchless(output[k].left, -1.0f, 1.0f);
            output[k].right = clampBranchless(output[k].right, -1.0f, 1.0f);
        }

        output += n;
        player.framesToNextTick -= n;
        framesLeft -= n;
    }
}

} // namespace tinysong

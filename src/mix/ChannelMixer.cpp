#include "mix/ChannelMixer.h"

#include "base/DenormalGuard.h"
#include "base/Device.h"
#include "base/FloatingPointMode.h"
#include "base/ProgramOptions.h"
#include "base/RampedGain.h"
#include "mix/FilterBank.h"
#include "mix/NoteCache.h"
#include "mix/PolyphaseKernels.h"
#include "replay/Player.h"

#include <algorithm>
#include <cstring>

namespace tinysong {

namespace {

// After each decay multiplication the tail passes the denormal guard (in single precision),
// which keeps it out of the denormal range, where the arithmetic is slow. Tiny values flush to
// exactly zero; a tail decaying from an audible level ends up rounded to the guard's grid of
// 2^-83 and settles a few dozen grid steps above zero.
inline float decayed(float value, float decay)
{
    return storeGuardedFloat(value * decay);
}

int32_t frameIndex(int64_t position)
{
    return int32_t(position >> 32);
}

void zeroFrames(StereoFrame* frames, int32_t count)
{
    std::memset(frames, 0, sizeof(StereoFrame) * size_t(count));
}

// The chunk starts as the decaying click tail of voices stopped earlier, each frame multiplied
// by gain (1 when the caller applies the channel gain itself).
template <bool scaled> void seedFromClickTail(Channel& channel, float decay, int32_t n, float gain = 1.0f)
{
    StereoFrame* mix = channel.mixBuffer;
    StereoFrame tail = channel.clickTail;
    const auto scale = [gain](StereoFrame frame) {
        return scaled ? StereoFrame{frame.left * gain, frame.right * gain} : frame;
    };
    if (tail.left == 0.0f && tail.right == 0.0f) {
        if (scaled)
            std::fill(mix, mix + n, scale(StereoFrame{0.0f, 0.0f}));
        else
            zeroFrames(mix, n);
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        const StereoFrame next = {decayed(tail.left, decay), decayed(tail.right, decay)};
        if (next.left == tail.left && next.right == tail.right) {
            // The guard rounds to a grid of 2^-83, and a tail of a few dozen grid steps loses
            // less than half a step per frame: it has stopped changing and would repeat the
            // same value for ever, so the rest of the chunk is that value.
            std::fill(mix + k, mix + n, scale(next));
            break;
        }
        tail = next;
        mix[k] = scale(tail);
    }
    channel.clickTail = tail;
}

// Ends the voice: its last output fades over the rest of the chunk and then goes on fading as
// the click tail, so a cut never leaves a step in the waveform.
void stopVoice(Channel& channel, float decay, int32_t from, int32_t n)
{
    channel.active = 0;
    StereoFrame last = channel.lastOutput;
    if (last.left == 0.0f && last.right == 0.0f)
        return;
    StereoFrame* mix = channel.mixBuffer;
    for (int32_t k = from; k < n; ++k) {
        last.left = decayed(last.left, decay);
        last.right = decayed(last.right, decay);
        mix[k].left += last.left;
        mix[k].right += last.right;
    }
    channel.clickTail.left += last.left;
    channel.clickTail.right += last.right;
    channel.lastOutput = {0.0f, 0.0f};
}

// How many of the remaining output frames a sampled voice can render before its position
// reaches the end of the sample or loop; 0 when it is already outside the sample. Wraps a
// looped position that has reached the loop end back by one loop length first.
int32_t samplePassLength(Channel& channel, const Instrument& instrument, int32_t remaining)
{
    if (instrument.decodedFrames == nullptr)
        return 0;
    const InstrumentHeader& header = instrument.header;
    const int32_t length = header.length();
    int32_t limit = length;
    if (header.flags() & flagLooped) {
        const int32_t loopBegin = header.loopBegin();
        const int32_t loopEnd = header.loopEnd();
        limit = loopEnd;
        const int64_t frame = frameIndex(channel.position);
        if (frame >= loopEnd) {
            // One loop length back, keeping the fraction; at most once per pass.
            const int64_t wrapped = loopBegin + (frame - loopEnd);
            if (wrapped < loopBegin)
                channel.position = int64_t(loopBegin) << 32;
            else
                channel.position = int64_t(uint64_t(wrapped) << 32 | uint32_t(channel.position));
        }
    }
    const int32_t frame = frameIndex(channel.position);
    if (frame < 0 || frame >= length)
        return 0;

    const int64_t position = channel.position;
    const int64_t step = channel.stepFixed;
    const int64_t end = int64_t(limit) << 32;
    // Does the last frame of the chunk still read below the limit? An overflow of the 64-bit
    // arithmetic (absurd steps) means it does not.
    int64_t offset, last;
    if (!__builtin_mul_overflow(step, int64_t(remaining - 1), &offset) &&
        !__builtin_add_overflow(position, offset, &last) && frameIndex(last) < limit)
        return remaining;
    const int64_t count = (end - position - 1) / step + 1; // truncating division
    if (count <= 0)
        return 0; // a wrapped position still at or past the loop end with a tiny step
    return int32_t(std::min<int64_t>(count, remaining));
}

// Linear interpolation between neighbouring frames, for a sample played at exactly its own
// rate. The fraction cannot change at a step of 1.0, so neither does the weight.
int64_t renderLinear(const float* planeLeft, const float* planeRight, int64_t position, StereoFrame* out, int32_t count)
{
    const int32_t i = frameIndex(position);
    const float t = float(double(uint32_t(position)) * 0x1p-32); // computed in double, rounded to float
    const float u = 1.0f - t;
    for (int32_t k = 0; k < count; ++k) {
        out[k].left = planeLeft[i + k + 1] * t + planeLeft[i + k] * u;
        out[k].right = planeRight[i + k + 1] * t + planeRight[i + k] * u;
    }
    return position + int64_t(count) * oneFrame;
}

// A device instrument's voice renders itself. Without a usable device the stretch is silent
// and the voice keeps playing.
void renderDeviceVoice(Player& player, Channel& channel, int32_t count)
{
    DeviceInstance* device = channel.instrument->device;
    VoiceBlock* block = nullptr;
    if (player.customModule && device != nullptr && device->entries.renderVoice != nullptr)
        block = device->enterVoiceBlock(channel.index, &channel);
    if (block == nullptr) {
        zeroFrames(channel.voiceScratch, count);
        return;
    }
    if (device->entries.renderVoice(block, channel.voiceScratch, count, channel.frequencyRatio) == 0) {
        // The voice has finished; the frames of this call are still used.
        channel.stepFixed = 0;
        channel.active = 0;
    }
}

// A sampled voice whose panning gains are both exactly zero and not ramping. Its frames, read
// through the bank, are finite, so the products are zeros, and adding a zero (of either sign)
// changes no frame of the channel: the mix never holds a negative zero, since it starts as
// +0 or as the click tail, which the guard's round trip never leaves at -0. So such a voice
// is not read at all. (Channel gains are another matter: a zero there makes negative zeros of
// negative frames, and the device chain downstream may see their sign.)
bool silentVoice(const Channel& channel)
{
    return channel.gain.left == 0.0f && channel.gain.right == 0.0f && channel.gainRampLeft == 0;
}

// The frame of the voice's run (see NoteRun) at which a pass starts. reached is the position
// before the pass's loop wrap: a voice still where its run left it goes on with that run;
// anything else (a new note, a retrigger, another step or instrument) starts one here.
int64_t runFrameAt(Channel& channel, const Instrument& instrument, int64_t reached)
{
    NoteRun& run = channel.noteRun;
    if (run.instrument != &instrument || run.step != channel.stepFixed || run.filterClass != channel.filterClass ||
        run.position != reached)
        run = NoteRun{&instrument, channel.stepFixed, channel.position, 0, 0, channel.filterClass};
    return run.frames;
}

void advanceRun(NoteRun& run, int64_t position, int32_t count)
{
    run.frames += count;
    run.position = position;
}

// The voice's passes over the chunk; a pass ends at the loop end or where the voice stops.
void mixVoice(Player& player, Channel& channel, int32_t n)
{
    const Instrument& instrument = *channel.instrument;
    const uint8_t type = instrument.header.type();
    const bool sampled = type == instrumentSample || type == instrumentGenerated;
    const float* planeLeft = nullptr;
    const float* planeRight = nullptr;
    if (instrument.decodedFrames != nullptr && instrument.leftPlane != nullptr) {
        planeLeft = instrument.leftPlane + planeLead;
        planeRight = instrument.rightPlane + planeLead;
    }
    const bool stereo = (instrument.header.flags() & flagStereo) != 0;
    StereoFrame* scratch = channel.voiceScratch;

    int32_t remaining = n;
    int32_t written = 0;
    while (remaining > 0) {
        if (channel.stepFixed == 0) {
            stopVoice(channel, player.clickDecay, written, n);
            return;
        }
        const int64_t reached = channel.position;
        int32_t count = remaining;
        if (sampled)
            count = samplePassLength(channel, instrument, remaining);
        if (count <= 0 || (sampled && planeLeft == nullptr)) {
            stopVoice(channel, player.clickDecay, written, n);
            return;
        }

        // Runs are followed through the filtered passes (silent ones included), where the note
        // cache can take the work.
        NoteCache* cache = noteCacheBuilt && sampled && channel.stepFixed != oneFrame ? player.noteCache : nullptr;
        const int64_t runFrame = cache != nullptr ? runFrameAt(channel, instrument, reached) : 0;
        if (sampled && silentVoice(channel)) {
            // Multiplied by zero its frames would add only zeros: the voice moves on as if read.
            channel.position = int64_t(uint64_t(channel.position) + uint64_t(channel.stepFixed) * uint64_t(count));
            if (cache != nullptr)
                advanceRun(channel.noteRun, channel.position, count);
            channel.lastOutput = {0.0f, 0.0f};
            written += count;
            remaining -= count;
            continue;
        }
        if (sampled) {
            if (channel.stepFixed == oneFrame) {
                channel.position = renderLinear(planeLeft, planeRight, channel.position, scratch, count);
            } else {
                ensureFilterClass(channel.filterClass);
                // Unsigned arithmetic: an absurd step wraps the position instead of overflowing;
                // the next pass then finds it outside the sample and stops the voice.
                const PolyphasePass compute = polyphaseKernel().renderPass;
                const float* right = stereo ? planeRight : nullptr;
                if (cache != nullptr) {
                    channel.position = int64_t(cache->renderPass(compute, channel.noteRun, runFrame, planeLeft, right,
                                                                 uint64_t(channel.position), scratch, count));
                    advanceRun(channel.noteRun, channel.position, count);
                } else {
                    channel.position =
                        int64_t(compute(planeLeft, right, channel.filterClass, uint64_t(channel.position),
                                        uint64_t(channel.stepFixed), scratch, count));
                }
            }
        } else if (type == instrumentDevice) {
            renderDeviceVoice(player, channel, count);
        } else {
            zeroFrames(scratch, count);
        }

        channel.lastOutput = addWithRampedGain(channel.mixBuffer + written, scratch, count, channel.gain.left,
                                               channel.gain.right, channel.gainStep.left, channel.gainStep.right,
                                               channel.gainRampLeft, channel.gainTarget.left, channel.gainTarget.right);
        written += count;
        remaining -= count;
    }
}

} // namespace

void mixChannel(Player& player, Channel& channel, int32_t n)
{
    if (!channel.enabled)
        return;
    DeviceFloatingPointMode mode;

    GainRamp& channelGain = channel.channelGain;
    if (!(channel.active && channel.instrument != nullptr) && channelGain.framesLeft == 0) {
        // Only the click tail, under a settled channel gain: each frame multiplied as it is
        // written, the same products as applyRampedGain's pass over the frames afterwards
        // (which would leave the gain at its target, and the frames alone at a gain of 1).
        if (channelGain.current == 1.0f) {
            seedFromClickTail<false>(channel, player.clickDecay, n);
        } else {
            seedFromClickTail<true>(channel, player.clickDecay, n, channelGain.current);
            channelGain.current = channelGain.target;
        }
        return;
    }

    seedFromClickTail<false>(channel, player.clickDecay, n);
    if (channel.active && channel.instrument != nullptr)
        mixVoice(player, channel, n);

    // The channel gain: one factor for both sides, over the whole chunk, click tail included.
    applyRampedGain(channel.mixBuffer, n, channelGain);
}

} // namespace tinysong

#include "mix/NoteCacheNeed.h"

#include "base/FloatingPointMode.h"
#include "base/ProgramOptions.h"
#include "mix/BlockRenderer.h"
#include "mix/NoteCache.h"
#include "replay/FilterClassSteps.h"
#include "replay/Player.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace tinysong {

namespace {

// What a run is kept by, as the cache keys it (without the piece).
struct RunKey {
    const Instrument* instrument;
    int64_t step;
    int64_t start;
    int32_t filterClass;

    auto operator<=>(const RunKey&) const = default;
};

// A voice's run as this pass follows it: its key, the frames played, and the position the
// voice stands at after them (the pass moves it on by whole steps, without loop wraps: enough
// to tell a voice that plays on from one that a new note put back at its start).
struct FollowedRun {
    RunKey key;
    int64_t frames;
    int64_t position;
    bool live;
};

// Whether the mixer reads the channel's voice through the bank (and so through the cache).
bool readsThroughCache(const Channel& channel)
{
    if (!channel.enabled || !channel.active || channel.instrument == nullptr || channel.stepFixed == 0 ||
        channel.stepFixed == oneFrame)
        return false;
    const Instrument& instrument = *channel.instrument;
    const uint8_t type = instrument.header.type();
    return (type == instrumentSample || type == instrumentGenerated) && instrument.decodedFrames != nullptr &&
           instrument.leftPlane != nullptr;
}

// The frames a one-shot run plays before its position passes the sample's end; -1 for a looped
// sample, which plays as long as the voice does.
int64_t framesToEnd(const RunKey& key)
{
    const InstrumentHeader& header = key.instrument->header;
    if (header.flags() & flagLooped)
        return -1;
    const int64_t end = int64_t(header.length()) << 32;
    if (key.start >= end)
        return 0;
    return (end - key.start + key.step - 1) / key.step;
}

// The pass's stand-in for the mixer over one tick of the given length: the panning ramp runs
// its course, and a sounding voice moves on.
void advanceVoice(Channel& channel, int32_t frames)
{
    if (channel.gainRampLeft > frames) {
        channel.gainRampLeft -= frames;
        channel.gain.left += channel.gainStep.left * float(frames);
        channel.gain.right += channel.gainStep.right * float(frames);
    } else {
        channel.gainRampLeft = 0;
        channel.gain = channel.gainTarget;
    }
}

bool audible(const Channel& channel)
{
    return channel.gain.left != 0.0f || channel.gain.right != 0.0f || channel.gainRampLeft != 0;
}

// The count itself, apart: a build without the note cache (the Windows programs and library)
// never asks, and compiles none of it, nor the std::map it needs, which their run-time lacks.
[[maybe_unused]] int64_t countSlotsOfOnePass(Player& player)
{
    // Steps are rounded in the current rounding mode: the mode rendering uses.
    DeviceFloatingPointMode mode;
    restartSong(player, 0);

    std::map<RunKey, int64_t> longest; // the frames up to which each run is heard
    FollowedRun followed[channelCount] = {};
    for (int64_t ticks = 0; ticks < songPassTickLimit && player.songEnded == 0; ++ticks) {
        FollowedRun before[patternChannelCount];
        std::copy(followed, followed + patternChannelCount, before);
        playerTick(player);
        const int32_t frames = player.samplesPerTick;
        for (int c = 0; c < channelCount; ++c) {
            Channel& channel = player.channels[c];
            FollowedRun& run = followed[c];
            if (!readsThroughCache(channel)) {
                run.live = false;
                continue;
            }
            const RunKey key{channel.instrument, channel.stepFixed, channel.position, channel.filterClass};
            const auto goesOn = [&](const FollowedRun& from) {
                return from.live && from.key.instrument == key.instrument && from.key.step == key.step &&
                       from.key.filterClass == key.filterClass && from.position == channel.position;
            };
            if (c >= patternChannelCount && goesOn(before[c - patternChannelCount]))
                run = before[c - patternChannelCount]; // the voice handed over to the background
            else if (!goesOn(run))
                run = FollowedRun{key, 0, channel.position, true};

            const int64_t end = framesToEnd(run.key);
            int64_t played = run.frames + frames;
            if (end >= 0 && played >= end) {
                played = end;
                channel.active = 0; // the mixer stops it there
            }
            if (audible(channel)) {
                int64_t& heard = longest[run.key];
                heard = std::max(heard, played);
            }
            advanceVoice(channel, frames);
            run.frames = played;
            run.position = int64_t(uint64_t(run.position) + uint64_t(run.key.step) * uint64_t(frames));
            channel.position = run.position;
            run.live = channel.active != 0;
        }
    }

    int64_t slots = 0;
    for (const auto& [key, frames] : longest) {
        const bool stereo = (key.instrument->header.flags() & flagStereo) != 0;
        const int64_t piece = stereo ? NoteCache::slotFloats / 2 : NoteCache::slotFloats;
        slots += (frames + piece - 1) / piece;
    }
    // The pass follows the voices tick by tick, the mixer frame by frame: a little room for
    // what the one sees and the other does not (seen to take a few slots more in a long song).
    return slots + slots / 32 + 16;
}

} // namespace

int64_t noteCacheSlotsNeeded(Player& player)
{
    if constexpr (noteCacheBuilt)
        return countSlotsOfOnePass(player);
    else
        return 0;
}

} // namespace tinysong

#pragma once

#include "base/PatternCell.h"
#include "base/StereoFrame.h"

#include <cstdint>

namespace tinysong {

struct Player;

constexpr int32_t blockFrames = 2048;

// Per-channel peak levels of one rendered block, for level meters. The block is cut into
// segments of levelSegmentFrames frames so that a reader handing out part of a block can take
// the peaks of just the segments it handed out. A value is the largest magnitude of the
// channel's left or right samples in the segment, as the channel enters the master stage: its
// own voice and its fading background voice summed, after volume, pan and channel gain,
// before the master device, the master gain and the final clamp. A channel that is disabled or
// muted (by the song or by the host) is heard as nothing and reads 0.
constexpr int32_t levelSegmentFrames = 64;
constexpr int32_t levelSegments = blockFrames / levelSegmentFrames;
struct ChannelPeaks {
    StereoFrame segments[levelSegments][patternChannelCount];
};

// Hears about every tick that renderBlock runs, right after the tick: the Player then shows
// the tick's position, and samplesPerTick is the tick's length. frameInBlock is the frame of
// the block at which the tick's sound begins. Used by embedders that need to know where rows
// fall inside a block; called on the rendering thread, in tick order.
class TickListener {
public:
    virtual void tickRendered(const Player& player, int32_t frameInBlock) = 0;

protected:
    ~TickListener() = default;
};

// Renders the next 2048 frames of the song into block, running ticks at their exact sample
// positions. Every sample comes out clamped to [-1, 1]. When player.channelPeaks is set, the
// block's channel levels are measured into it (the output does not depend on that).
void renderBlock(Player& player, StereoFrame* block);

// The same, telling listener (when not null) about each tick as it runs. The output does not
// depend on the listener.
void renderBlock(Player& player, StereoFrame* block, TickListener* listener);

// Whether a master device finishes the mix (else the renderer sums the channels itself).
bool masterDeviceProcesses(const Player& player);

// One tick of the replay: sequencer, channel pass, master gain target; clears firstTick.
void playerTick(Player& player);

// Master gain target from master and global volume, ramped over the coming tick (snapped on
// the first tick after a reset).
void updateGlobalVolume(Player& player);

// The output clamp: (|x - lo| + lo + hi - |x - hi|) / 2 inside [lo, hi], formed as the mix
// has always been formed there; lo below and hi above, however far out x lies.
float clampBranchless(float x, float lo, float hi);

} // namespace tinysong

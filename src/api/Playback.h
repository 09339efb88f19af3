#pragma once

#include "api/SongWalk.h"
#include "mix/BlockRenderer.h"
#include "base/StereoFrame.h"
#include "tinysong/tinysong.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tinysong {

struct Player;

// Pull playback over a loaded Player: renders whole 2048-frame blocks with renderBlock, as the
// program's host does, and hands out pieces of them. While it renders it records where every
// tick falls (a table of the most recent ticks) and queues the rows as events, which is what
// the position and sync queries read; the Player itself is always up to a block ahead of what
// has been handed out.
//
// Invariant: unless the song is finished, the buffered block holds the current frame, so its
// tick is always known. The next block is rendered as soon as the last frame of the buffered
// one has been handed out.
//
// Does not own the Player. Allocates when constructed; rendering, forward seeks and the
// queries allocate nothing (a backward seek runs the player's reset, which may).
class Playback final : private TickListener {
public:
    static constexpr int tickCapacity = 4096; // at least 4096 × 432 frames, 40 s, of history
    static constexpr int rowCapacity = 512;

    // player: initialised, loaded and reset. Computes the song's time line and starts the song
    // at its first frame, Repeat::once.
    explicit Playback(Player& player);

    size_t render(StereoFrame* frames, size_t count);
    size_t render(float* interleaved, size_t count);
    size_t render(int16_t* interleaved, size_t count);

    int64_t frame() const { return blockStart_ + readIndex_; }
    Position position(int64_t latencyFrames) const;
    int64_t lengthFrames() const { return timeline_.lengthFrames; }
    int64_t rowFrame(int32_t order, int32_t row) const;
    bool ended(int64_t latencyFrames) const;
    bool finished() const { return lastBlock_ && readIndex_ == blockFrames; }

    void setRepeat(Repeat repeat);
    Repeat repeat() const { return repeat_; }

    bool nextRow(RowEvent& event, int64_t latencyFrames);
    int64_t droppedRows() const { return droppedRows_; }

    // Lands on `frame` exactly as continuous playback has it: within the buffered block by
    // moving the read position, forward by rendering on, further back by starting again from
    // the song's first frame. A frame beyond what a Repeat::once song
    // plays lands finished. The frame must not be negative.
    void seek(int64_t frame);

    // How many frames seek(frame) renders: from the end of the buffered block when the frame
    // lies at or after its start, from the start of the song when it lies before. Not bounded
    // by the end of a Repeat::once song.
    int64_t seekRenderFrames(int64_t frame) const;

private:
    struct TickRecord {
        int64_t frame;
        int32_t order;
        int32_t pattern;
        int32_t row;
        int32_t tick;
        int32_t speed;
        int32_t tempo;
        int32_t samplesPerTick;
    };

    void tickRendered(const Player& player, int32_t frameInBlock) override;
    void startAtFirstFrame();
    void renderNextBlock();
    template <typename CopyOut>
    size_t pull(size_t count, CopyOut copyOut);
    int64_t heardFrame(int64_t latencyFrames) const;
    const TickRecord* tickAt(int64_t frame) const;

    Player& player_;
    std::unique_ptr<SequencerSnapshot> start_; // the sequencer right after the reset
    SongTimeline timeline_;
    Repeat repeat_ = Repeat::once;

    std::unique_ptr<StereoFrame[]> block_;
    std::unique_ptr<StereoFrame[]> pcmBlock_; // block_ converted to 16-bit in place, when asked for
    bool pcmValid_ = false;
    int64_t blockStart_ = 0; // song frame of block_[0]
    int64_t renderingStart_ = 0; // song frame of the block renderBlock is working on
    int32_t readIndex_ = 0;  // next frame of block_ to hand out
    bool lastBlock_ = false; // songEnded was raised by the buffered block or before: nothing follows

    std::vector<TickRecord> ticks_; // ring; tick k at ticks_[k % tickCapacity]
    int64_t tickCount_ = 0;
    int64_t endFrame_ = -1; // first frame of the tick that raised songEnded, once known

    std::vector<RowEvent> rows_; // ring; row k at rows_[k % rowCapacity]
    int64_t rowsWritten_ = 0;
    int64_t rowsRead_ = 0;
    int64_t droppedRows_ = 0;
};

} // namespace tinysong

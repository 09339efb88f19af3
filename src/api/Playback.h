#pragma once

#include "api/RowQueue.h"
#include "api/SnapshotPool.h"
#include "api/SongWalk.h"
#include "api/TickHistory.h"
#include "base/StereoFrame.h"
#include "mix/BlockRenderer.h"
#include "tinysong/tinysong.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tinysong {

struct Player;

// Where playback stands beside the Player, its block and its rings. Plain data, copied whole
// to come back to a place exactly.
struct PlaybackCursor {
    int64_t blockStart = -blockFrames; // song frame of the buffered block's first frame
    int64_t renderingStart = 0; // song frame of the block renderBlock is working on
    int32_t readIndex = blockFrames; // next frame of the buffered block to hand out
    bool lastBlock = false; // songEnded was raised by the buffered block or before: nothing follows
    bool pcmValid = false; // the 16-bit copy of the buffered block is made
    int64_t endFrame = -1; // first frame of the tick that raised songEnded, once known
    // While playback is what playing from the song's first frame in the current repeat mode
    // gives; a repeat switch or a mute in mid-song leaves another state, which must not be
    // taken as a snapshot.
    bool canonical = true;

    // Nothing buffered: the next block rendered begins at `frame`.
    static PlaybackCursor before(int64_t frame)
    {
        PlaybackCursor cursor;
        cursor.blockStart = frame - blockFrames;
        return cursor;
    }
};

// Pull playback over a loaded Player: renders whole 2048-frame blocks with renderBlock, as the
// program's host does, and hands out pieces of them. While it renders it records where every
// tick falls (TickHistory) and queues the rows as events (RowQueue), which is what the
// position and sync queries read; the Player itself is always up to a block ahead of what has
// been handed out.
//
// Invariant: unless the song is finished, the buffered block holds the current frame, so its
// tick is always known. The next block is rendered as soon as the last frame of the buffered
// one has been handed out.
//
// Seek snapshots: once reserved (by setSnapshots or prepareSeeking), a pool (SnapshotPool)
// holds the song's changing state at every snapshot point of its first pass, taken as
// rendering passes each point, by playback and seeks alike. A seek restores the latest one at
// or before its target, when that lies behind the target and ahead of where rendering stands,
// and renders on from there: the same blocks, so the same bits, as continuous playback.
//
// Does not own the Player. Allocates when constructed and when the pool is reserved; rendering,
// seeks and the queries allocate nothing.
class Playback final : private TickListener {
public:
    // player: initialised, loaded and reset. Computes the song's time line and starts the song
    // at its first frame, Repeat::once.
    explicit Playback(Player& player);

    size_t render(StereoFrame* frames, size_t count);
    size_t render(float* interleaved, size_t count);
    size_t render(int16_t* interleaved, size_t count);

    int64_t frame() const { return cursor_.blockStart + cursor_.readIndex; }
    Position position(int64_t latencyFrames) const;
    int64_t lengthFrames() const { return timeline_.lengthFrames; }
    int64_t rowFrame(int32_t order, int32_t row) const;
    bool ended(int64_t latencyFrames) const;
    bool finished() const { return cursor_.lastBlock && cursor_.readIndex == blockFrames; }

    // -1 repeats forever, 0 plays once, n > 0 plays the pass in progress and n more; below -1
    // counts as -1. Counted from the pass in progress, and from the start after a seek back.
    void setRepeatCount(int32_t count);
    int32_t repeatCount() const { return repeatCount_; }
    Repeat repeat() const { return repeatCount_ < 0 ? Repeat::forever : Repeat::once; }

    // Host mutes (bit i: pattern channel i), from the next block rendered; before any frame
    // has been handed out, from the first frame (the song is started again).
    void setMutedChannels(uint32_t mask);
    uint32_t mutedChannels() const;
    // The peak levels of the frames that the last render() call handed out. Every block is
    // measured: a meter that started with the first question would answer it, and every
    // question after a seek, with silence.
    const ChannelLevels& levels() const { return levels_; }

    bool nextRow(RowEvent& event, int64_t latencyFrames);
    int64_t droppedRows() const { return rows_.dropped(); }

    // Lands on `frame` exactly as continuous playback has it: within the buffered block by
    // moving the read position, forward by rendering on, further back by starting again from
    // the song's first frame. A frame beyond what a Repeat::once song
    // plays lands finished. The frame must not be negative.
    void seek(int64_t frame);

    // How many frames seek(frame) renders: from the end of the buffered block when the frame
    // lies at or after its start, from the start of the song when it lies before, or from the
    // snapshot it restores. Not bounded by the end of a Repeat::once song.
    int64_t seekRenderFrames(int64_t frame) const;

    // ---- Seek snapshots -------------------------------------------------------------------

    static constexpr int64_t defaultSnapshotInterval = SnapshotPool::defaultInterval;
    static constexpr int64_t defaultSnapshotBudget = SnapshotPool::defaultBudget;
    // The most frames one seek or one prepareSeeking() renders: an hour of song.
    static constexpr int64_t renderLimit = int64_t(44100) * 3600;

    // Reserves the pool for snapshots every intervalFrames (rounded up to whole blocks, widened
    // by doubling until the first pass fits in budgetBytes), dropping the snapshots taken so
    // far. A budget too small for one snapshot turns them off. False when the memory cannot be
    // had (snapshots then stay off).
    bool setSnapshots(int64_t intervalFrames, int64_t budgetBytes);

    // Reserves the pool with the settings in force, unless it is reserved or turned off. False
    // when the memory cannot be had.
    bool reserveSnapshots();

    // Takes every snapshot of the first pass that is missing, rendering from the last snapshot
    // before the first gap, then puts playback back where it stood, as it was. False when the
    // memory cannot be had.
    bool prepareSeeking();

    SeekSnapshots snapshots() const { return snapshots_.info(); }

private:
    // What a snapshot keeps beside the Player's state: the last ticks for position() and the
    // row in progress for the row queue.
    struct SnapshotRecord {
        TickHistory::Recent ticks;
        RowQueue::Recent rows;
    };

    void tickRendered(const Player& player, int32_t frameInBlock) override;
    void takeSnapshot(int64_t index);
    void restoreSnapshot(int64_t index);
    // The snapshot a seek to `target` restores: the latest one taken at or before it, when it
    // lies after the block rendering would go on with (or the target lies before the buffered
    // block); -1 for none.
    int64_t snapshotForSeek(int64_t target) const;
    void discardSnapshots();
    void startAtFirstFrame();
    void foldLevels(int32_t from, int32_t count);
    void renderNextBlock();
    template <typename CopyOut> size_t pull(size_t count, CopyOut copyOut);
    int64_t heardFrame(int64_t latencyFrames) const;

    Player& player_;
    std::unique_ptr<SequencerState> start_; // the sequencer right after the reset
    SongTimeline timeline_;
    int32_t repeatCount_ = 0;

    std::unique_ptr<StereoFrame[]> block_;
    std::unique_ptr<StereoFrame[]> pcmBlock_; // block_ converted to 16-bit in place, when asked for
    PlaybackCursor cursor_;
    TickHistory ticks_;
    RowQueue rows_;

    std::unique_ptr<ChannelPeaks> peaks_; // the renderer's measure of the block it renders
    ChannelLevels levels_{}; // folded from it for the frames handed out

    int32_t rowVisitCount_ = 0; // the row visit counters a snapshot keeps
    size_t snapshotStateBytes_ = 0; // the Player's part of a snapshot
    SnapshotPool snapshots_;
};

} // namespace tinysong

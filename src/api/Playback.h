#pragma once

#include "api/SongWalk.h"
#include "base/StereoFrame.h"
#include "mix/BlockRenderer.h"
#include "tinysong/tinysong.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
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
// Seek snapshots: once reserved (by setSnapshots or prepareSeeking),
// a pool holds the song's changing state at every `interval` frames of its first pass, taken
// as rendering passes each point, by playback and seeks alike. A seek restores the latest one at
// or before its target, when that lies behind the target and ahead of where rendering stands,
// and renders on from there: the same blocks, so the same bits, as continuous playback.
//
// Does not own the Player. Allocates when constructed and when the pool is reserved; rendering,
// seeks and the queries allocate nothing.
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
    int64_t droppedRows() const { return droppedRows_; }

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

    static constexpr int64_t defaultSnapshotInterval = 8 * int64_t(blockFrames);
    static constexpr int64_t defaultSnapshotBudget = int64_t(256) << 20;
    // The most frames one seek or one prepareSeeking() renders: an hour of song.
    static constexpr int64_t renderLimit = int64_t(44100) * 3600;
    static constexpr int snapshotTicks = 256; // the tick history a snapshot keeps for position()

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

    SeekSnapshots snapshots() const;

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

    // What a snapshot keeps beside the Player's state: where the time line stands, the last
    // ticks for position() and the row in progress for the row queue.
    struct SnapshotRecord {
        int64_t tickCount;
        int32_t tickHistory;
        int64_t rowsWritten;
        RowEvent lastRow;
        TickRecord ticks[snapshotTicks];
    };

    void tickRendered(const Player& player, int32_t frameInBlock) override;
    uint8_t* snapshotSlot(int64_t index) const { return snapshotPool_.get() + size_t(index) * snapshotSlotBytes_; }
    void takeSnapshot(int64_t index);
    void restoreSnapshot(int64_t index);
    // The snapshot a seek to `target` restores: the latest one taken at or before it, when it
    // lies after the block rendering would go on with (or the target lies before the buffered
    // block); -1 for none.
    int64_t snapshotForSeek(int64_t target) const;
    void discardSnapshots();
    // Where playback stands besides the Player, the rings and the blocks.
    auto standingCounters()
    {
        return std::tie(blockStart_, renderingStart_, readIndex_, lastBlock_, pcmValid_, tickCount_, oldestTick_,
                        endFrame_, rowsWritten_, rowsRead_, droppedRows_, canonical_);
    }
    void startAtFirstFrame();
    void foldLevels(int32_t from, int32_t count);
    void renderNextBlock();
    template <typename CopyOut> size_t pull(size_t count, CopyOut copyOut);
    int64_t heardFrame(int64_t latencyFrames) const;
    const TickRecord* tickAt(int64_t frame) const;

    Player& player_;
    std::unique_ptr<SequencerState> start_; // the sequencer right after the reset
    SongTimeline timeline_;
    int32_t repeatCount_ = 0;

    std::unique_ptr<StereoFrame[]> block_;
    std::unique_ptr<StereoFrame[]> pcmBlock_; // block_ converted to 16-bit in place, when asked for
    bool pcmValid_ = false;
    int64_t blockStart_ = 0; // song frame of block_[0]
    int64_t renderingStart_ = 0; // song frame of the block renderBlock is working on
    int32_t readIndex_ = 0; // next frame of block_ to hand out
    bool lastBlock_ = false; // songEnded was raised by the buffered block or before: nothing follows

    std::vector<TickRecord> ticks_; // ring; tick k at ticks_[k % tickCapacity]
    int64_t tickCount_ = 0;
    int64_t endFrame_ = -1; // first frame of the tick that raised songEnded, once known

    int64_t oldestTick_ = 0; // the oldest tick the ring holds for this pass (after a restore, the snapshot's)

    std::vector<RowEvent> rows_; // ring; row k at rows_[k % rowCapacity]
    int64_t rowsWritten_ = 0;
    int64_t rowsRead_ = 0;
    int64_t droppedRows_ = 0;

    std::unique_ptr<ChannelPeaks> peaks_; // the renderer's measure of the block it renders
    ChannelLevels levels_{}; // folded from it for the frames handed out

    // Seek snapshots. The playback is "canonical" while it is what playing from the song's
    // first frame in the current repeat mode gives; a repeat switch in mid-song leaves another
    // state, which must not be taken as a snapshot.
    bool canonical_ = true;
    int32_t rowVisitCount_ = 0;
    size_t snapshotStateBytes_ = 0;
    size_t snapshotSlotBytes_ = 0;
    int64_t requestedInterval_ = defaultSnapshotInterval;
    int64_t snapshotBudget_ = defaultSnapshotBudget;
    int64_t snapshotInterval_ = 0; // in force once reserved
    int64_t snapshotCapacity_ = 0; // slots; 0: none reserved (or turned off)
    bool snapshotsOff_ = false;
    std::unique_ptr<uint8_t[]> snapshotPool_;
    std::vector<uint8_t> snapshotTaken_;
    int64_t snapshotsTaken_ = 0;
};

} // namespace tinysong

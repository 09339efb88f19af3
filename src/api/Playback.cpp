#include "api/Playback.h"

#include "api/PlayerState.h"
#include "base/Exceptions.h"
#include "base/ProgramOptions.h"
#include "host/SampleConversion.h"
#include "replay/Player.h"
#include "replay/Sequencer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace tinysong {

static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "a block is handed out as interleaved floats");
static_assert(sizeof(Cell) == sizeof(PatternCell));
static_assert(std::is_trivially_copyable_v<PlaybackCursor>, "the cursor is copied whole");

Playback::Playback(Player& player)
    : player_(player)
    , start_(std::make_unique<SequencerState>())
    , block_(std::make_unique<StereoFrame[]>(blockFrames))
    , pcmBlock_(std::make_unique<StereoFrame[]>(blockFrames))
    , peaks_(std::make_unique<ChannelPeaks>())
{
    startAtFirstFrame();
    *start_ = player_.sequencer();
    timeline_ = walkSong(player_, *start_);
    if constexpr (seekSnapshots) {
        rowVisitCount_ = rowVisitsInUse(player_);
        StateCopy measure = StateCopy::measure();
        copyPlayerState(player_, measure, rowVisitCount_);
        snapshotStateBytes_ = measure.size();
        // Slots keep the record's alignment.
        snapshots_.setSlotBytes((sizeof(SnapshotRecord) + snapshotStateBytes_ + alignof(SnapshotRecord) - 1) /
                                alignof(SnapshotRecord) * alignof(SnapshotRecord));
    }
    renderNextBlock();
}

void Playback::startAtFirstFrame()
{
    restartSong(player_, repeatCount_);
    cursor_ = PlaybackCursor::before(0);
    ticks_.clear();
    rows_.clear();
}

void Playback::renderNextBlock()
{
    cursor_.renderingStart = cursor_.blockStart + blockFrames;
    player_.channelPeaks = peaks_.get();
    // A snapshot point is taken as rendering passes it, before the song has ended: then the
    // state is the same in either repeat mode's first pass but for the mode's own counters.
    if (seekSnapshots && cursor_.canonical && player_.songEnded == 0) {
        if (const int64_t index = snapshots_.missingAt(cursor_.renderingStart); index >= 0)
            takeSnapshot(index);
    }
    renderBlock(player_, block_.get(), this);
    cursor_.blockStart = cursor_.renderingStart;
    cursor_.readIndex = 0;
    cursor_.pcmValid = false;
    // As the program's host: the block in which the song ended is the last one.
    if (player_.songEnded != 0)
        cursor_.lastBlock = true;
}

void Playback::tickRendered(const Player& player, int32_t frameInBlock)
{
    const int64_t frame = cursor_.renderingStart + frameInBlock;
    if (player.songEnded != 0 && cursor_.endFrame < 0)
        cursor_.endFrame = frame;
    ticks_.add(TickRecord{frame, player.order, player.pattern, player.row, player.tick, player.speed, player.tempo,
                          player.samplesPerTick});

    if (player.rowStarted != 1 || player.running != 1 || player.songEnded != 0)
        return;
    RowEvent& event = rows_.append();
    event.frame = frame;
    event.order = player.order;
    event.pattern = player.pattern;
    event.row = player.row;
    event.tempo = player.tempo;
    event.speed = player.speed;
    const bool stored = player.pattern >= 0 && player.pattern < patternCount;
    const PatternCell* row = stored ? patternRow(player, player.pattern, player.row) : nullptr;
    for (int c = 0; c < patternChannelCount; ++c) {
        const PatternCell& cell = stored ? row[c] : emptyCell;
        event.cells[c] = Cell{cell.note, cell.instrument, cell.volume, cell.command, cell.info};
    }
}

// The peaks of the segments that frames [from, from + count) of the buffered block lie in: the
// levels cover the frames handed out rounded out to whole segments of 64 frames.
void Playback::foldLevels(int32_t from, int32_t count)
{
    const int32_t last = (from + count - 1) / levelSegmentFrames;
    for (int32_t segment = from / levelSegmentFrames; segment <= last; ++segment) {
        for (int c = 0; c < patternChannelCount; ++c) {
            const StereoFrame& peak = peaks_->segments[segment][c];
            levels_.left[c] = std::max(levels_.left[c], peak.left);
            levels_.right[c] = std::max(levels_.right[c], peak.right);
        }
    }
}

template <typename CopyOut> size_t Playback::pull(size_t count, CopyOut copyOut)
{
    levels_ = ChannelLevels{};
    size_t done = 0;
    while (done < count) {
        if (cursor_.readIndex == blockFrames) {
            if (cursor_.lastBlock)
                break;
            renderNextBlock();
        }
        const size_t n = std::min(count - done, size_t(blockFrames - cursor_.readIndex));
        copyOut(done, size_t(cursor_.readIndex), n);
        foldLevels(cursor_.readIndex, int32_t(n));
        cursor_.readIndex += int32_t(n);
        done += n;
    }
    // Keep the current frame's tick known: the next block is rendered as soon as this one is used up.
    if (cursor_.readIndex == blockFrames && !cursor_.lastBlock)
        renderNextBlock();
    return done;
}

size_t Playback::render(StereoFrame* frames, size_t count)
{
    if (frames == nullptr)
        return 0;
    return pull(count, [&](size_t to, size_t from, size_t n) {
        std::memcpy(frames + to, block_.get() + from, n * sizeof(StereoFrame));
    });
}

size_t Playback::render(float* interleaved, size_t count)
{
    if (interleaved == nullptr)
        return 0;
    return pull(count, [&](size_t to, size_t from, size_t n) {
        std::memcpy(interleaved + 2 * to, block_.get() + from, n * sizeof(StereoFrame));
    });
}

size_t Playback::render(int16_t* interleaved, size_t count)
{
    if (interleaved == nullptr)
        return 0;
    return pull(count, [&](size_t to, size_t from, size_t n) {
        unsigned char* pcm = reinterpret_cast<unsigned char*>(pcmBlock_.get());
        if (!cursor_.pcmValid) {
            // The program's own conversion, in place on a copy of the whole block: the first
            // 8192 bytes then hold the block as 16-bit samples.
            std::memcpy(pcm, block_.get(), size_t(blockFrames) * sizeof(StereoFrame));
            convertBlockToPcm16(pcm);
            cursor_.pcmValid = true;
        }
        std::memcpy(interleaved + 2 * to, pcm + 2 * sizeof(int16_t) * from, n * 2 * sizeof(int16_t));
    });
}

// Negative while the listener has not yet heard the song's first frame: row 0 then waits.
int64_t Playback::heardFrame(int64_t latencyFrames) const
{
    return frame() - std::max<int64_t>(latencyFrames, 0);
}

Position Playback::position(int64_t latencyFrames) const
{
    int64_t at = std::max<int64_t>(heardFrame(latencyFrames), 0);
    Position position{};
    const TickRecord* tick = ticks_.at(at);
    if (tick == nullptr) {
        position.frame = at;
        return position;
    }
    at = std::max(at, tick->frame); // not remembered that far back: the oldest tick answers
    position.frame = at;
    position.order = tick->order;
    position.pattern = tick->pattern;
    position.row = tick->row;
    position.tick = tick->tick;
    position.speed = tick->speed;
    position.tempo = tick->tempo;
    double intoTick = double(at - tick->frame) / double(tick->samplesPerTick);
    intoTick = std::clamp(intoTick, 0.0, 1.0);
    const int32_t speed = std::max(tick->speed, 1);
    double intoRow = (double(tick->tick) + intoTick) / double(speed);
    // Past the last tick of a block that nothing follows (a finished song) the tick has no
    // end; the row position stops short of the next row.
    intoRow = std::min(intoRow, 0.9999999);
    position.rowPosition = double(tick->row) + intoRow;
    position.ended = cursor_.endFrame >= 0 && at >= cursor_.endFrame;
    return position;
}

int64_t Playback::rowFrame(int32_t order, int32_t row) const
{
    if (order < 0 || order >= orderListSize || row < 0 || row >= rowsPerPattern)
        return -1;
    return timeline_.rowStartFrames[size_t(order) * rowsPerPattern + size_t(row)];
}

bool Playback::ended(int64_t latencyFrames) const
{
    return cursor_.endFrame >= 0 && heardFrame(latencyFrames) >= cursor_.endFrame;
}

void Playback::setRepeatCount(int32_t count)
{
    count = std::max(count, -1);
    if (count == repeatCount_ && player_.repeatCount == count)
        return;
    const bool wasForever = repeatCount_ < 0;
    repeatCount_ = count;
    player_.repeatCount = count;
    // The snapshots hold the other count's counters, and the song from here on is the old
    // count's pass switched in mid-song: neither is what playing from the start with the new
    // count gives.
    discardSnapshots();
    cursor_.canonical = false;
    if (wasForever && count >= 0 && player_.songEnded == 0) {
        countOnlyThePassInProgress(player_.sequencer());
    }
}

uint32_t Playback::mutedChannels() const
{
    return player_.hostMutedChannels;
}

void Playback::setMutedChannels(uint32_t mask)
{
    if (mask == player_.hostMutedChannels)
        return;
    player_.hostMutedChannels = mask;
    // The master effects hear only unmuted channels, so the snapshots taken with other mutes,
    // and the state from here on, are not what playing from the start with these mutes gives.
    discardSnapshots();
    cursor_.canonical = false;
    // Nothing handed out yet: the first block can still be made with the new mutes.
    if (cursor_.blockStart == 0 && cursor_.readIndex == 0) {
        startAtFirstFrame();
        renderNextBlock();
    }
}

bool Playback::nextRow(RowEvent& event, int64_t latencyFrames)
{
    return rows_.next(event, heardFrame(latencyFrames));
}

int64_t Playback::snapshotForSeek(int64_t target) const
{
    if (!seekSnapshots)
        return -1;
    // A forward seek restores only over a playback that is the canonical one: else it would
    // leave the pass the repeat switch made.
    if (target >= cursor_.blockStart && !cursor_.canonical)
        return -1;
    const int64_t index = snapshots_.latestTakenAtOrBefore(target);
    if (index < 0)
        return -1;
    if (target < cursor_.blockStart || index * snapshots_.interval() > cursor_.blockStart + blockFrames)
        return index;
    return -1; // rendering on from the buffered block is nearer
}

int64_t Playback::seekRenderFrames(int64_t target) const
{
    target = std::max<int64_t>(target, 0);
    if (const int64_t index = snapshotForSeek(target); index >= 0)
        return target - index * snapshots_.interval();
    if (target < cursor_.blockStart)
        return target;
    return std::max<int64_t>(target - (cursor_.blockStart + blockFrames), 0);
}

void Playback::seek(int64_t target)
{
    target = std::max<int64_t>(target, 0);
    // Within the buffered block the frames are still there; before it, a snapshot or a new
    // start; ahead of it, a snapshot when one lies beyond the next block.
    if (const int64_t index = snapshotForSeek(target); index >= 0)
        restoreSnapshot(index);
    else if (target < cursor_.blockStart)
        startAtFirstFrame();
    while (!cursor_.lastBlock && cursor_.blockStart + blockFrames <= target)
        renderNextBlock();
    cursor_.readIndex = int32_t(std::clamp<int64_t>(target - cursor_.blockStart, 0, blockFrames));

    rows_.landAt(target);
    levels_ = ChannelLevels{}; // nothing handed out since
}

void Playback::takeSnapshot(int64_t index)
{
    uint8_t* slot = snapshots_.slot(index);
    SnapshotRecord& record = *reinterpret_cast<SnapshotRecord*>(slot);
    ticks_.keepRecent(record.ticks);
    rows_.keepRecent(record.rows);
    StateCopy save = StateCopy::saveTo(slot + sizeof(SnapshotRecord));
    copyPlayerState(player_, save, rowVisitCount_);
    snapshots_.markTaken(index);
}

void Playback::restoreSnapshot(int64_t index)
{
    const uint8_t* slot = snapshots_.slot(index);
    const SnapshotRecord& record = *reinterpret_cast<const SnapshotRecord*>(slot);
    StateCopy restore = StateCopy::restoreFrom(slot + sizeof(SnapshotRecord));
    copyPlayerState(player_, restore, rowVisitCount_);
    ticks_.restoreRecent(record.ticks);
    rows_.restoreRecent(record.rows);
    // Nothing is buffered: the next block rendered is the one at the snapshot point, before the
    // song has ended (snapshots are only taken then), in the canonical playback.
    cursor_ = PlaybackCursor::before(index * snapshots_.interval());
}

void Playback::discardSnapshots()
{
    if constexpr (seekSnapshots)
        snapshots_.discard();
}

bool Playback::setSnapshots(int64_t intervalFrames, int64_t budgetBytes)
{
    if constexpr (!seekSnapshots)
        return true;
    snapshots_.request(intervalFrames, budgetBytes);
    return reserveSnapshots();
}

bool Playback::reserveSnapshots()
{
    if constexpr (!seekSnapshots) {
        snapshots_.turnOff();
        return true;
    }
    return snapshots_.reserve(timeline_.lengthFrames);
}

bool Playback::prepareSeeking()
{
    if (!reserveSnapshots())
        return false;
    if constexpr (!seekSnapshots)
        return true; // no snapshot to take
    const int64_t firstGap = snapshots_.firstMissing();
    if (firstGap == snapshots_.capacity())
        return true;

    // Where playback stands, whole, to come back to it exactly: wherever it is (a later pass of
    // a song that repeats, a pass a repeat switch changed), rendering it again could not be
    // cheaper or more exact than the copy. The 16-bit block is not touched by rendering: the
    // cursor's word on it stays true.
    struct Standing {
        std::vector<uint8_t> state;
        PlaybackCursor cursor;
        TickHistory ticks;
        RowQueue rows;
        std::vector<StereoFrame> block;
        ChannelPeaks peaks; // the buffered block's levels, which the renders on the way overwrite
    };
    std::unique_ptr<Standing> standing;
    TINYSONG_TRY
    {
        standing.reset(new Standing{std::vector<uint8_t>(snapshotStateBytes_), cursor_, ticks_, rows_,
                                    std::vector<StereoFrame>(block_.get(), block_.get() + blockFrames), *peaks_});
    }
    TINYSONG_CATCH(const std::bad_alloc&)
    {
        return false;
    }
    StateCopy save = StateCopy::saveTo(standing->state.data());
    copyPlayerState(player_, save, rowVisitCount_);

    if (firstGap > 0)
        restoreSnapshot(firstGap - 1);
    else
        startAtFirstFrame();
    // At most an hour of song per call, from the first missing point on: a song of days would
    // keep the caller for hours. The next call, or playback, goes on from there.
    const int64_t lastPoint =
        std::min((snapshots_.capacity() - 1) * snapshots_.interval(), cursor_.blockStart + blockFrames + renderLimit);
    while (!cursor_.lastBlock && cursor_.blockStart + blockFrames <= lastPoint && player_.songEnded == 0)
        renderNextBlock();

    StateCopy restore = StateCopy::restoreFrom(standing->state.data());
    copyPlayerState(player_, restore, rowVisitCount_);
    cursor_ = standing->cursor;
    ticks_ = std::move(standing->ticks);
    rows_ = std::move(standing->rows);
    std::copy(standing->block.begin(), standing->block.end(), block_.get());
    *peaks_ = standing->peaks;
    return true;
}

} // namespace tinysong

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
#include <tuple>

namespace tinysong {

static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "a block is handed out as interleaved floats");
static_assert(sizeof(Cell) == sizeof(PatternCell));

Playback::Playback(Player& player)
    : player_(player)
    , start_(std::make_unique<SequencerState>())
    , block_(std::make_unique<StereoFrame[]>(blockFrames))
    , pcmBlock_(std::make_unique<StereoFrame[]>(blockFrames))
    , ticks_(tickCapacity)
    , rows_(rowCapacity)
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
        snapshotSlotBytes_ = (sizeof(SnapshotRecord) + snapshotStateBytes_ + alignof(SnapshotRecord) - 1) /
                             alignof(SnapshotRecord) * alignof(SnapshotRecord);
    }
    renderNextBlock();
}

void Playback::startAtFirstFrame()
{
    restartSong(player_, repeatCount_);

    blockStart_ = -blockFrames;
    readIndex_ = blockFrames;
    lastBlock_ = false;
    tickCount_ = 0;
    oldestTick_ = 0;
    endFrame_ = -1;
    rowsWritten_ = 0;
    rowsRead_ = 0;
    canonical_ = true;
}

void Playback::renderNextBlock()
{
    renderingStart_ = blockStart_ + blockFrames;
    player_.channelPeaks = peaks_.get();
    // A snapshot point is taken as rendering passes it, before the song has ended: then the
    // state is the same in either repeat mode's first pass but for the mode's own counters.
    if (seekSnapshots && snapshotCapacity_ > 0 && canonical_ && player_.songEnded == 0 &&
        renderingStart_ % snapshotInterval_ == 0) {
        const int64_t index = renderingStart_ / snapshotInterval_;
        if (index < snapshotCapacity_ && snapshotTaken_[size_t(index)] == 0)
            takeSnapshot(index);
    }
    renderBlock(player_, block_.get(), this);
    blockStart_ = renderingStart_;
    readIndex_ = 0;
    pcmValid_ = false;
    // As the program's host: the block in which the song ended is the last one.
    if (player_.songEnded != 0)
        lastBlock_ = true;
}

void Playback::tickRendered(const Player& player, int32_t frameInBlock)
{
    const int64_t frame = renderingStart_ + frameInBlock;
    if (player.songEnded != 0 && endFrame_ < 0)
        endFrame_ = frame;

    TickRecord& record = ticks_[size_t(tickCount_ % tickCapacity)];
    record = TickRecord{frame,       player.order, player.pattern, player.row,
                        player.tick, player.speed, player.tempo,   player.samplesPerTick};
    ++tickCount_;

    if (player.rowStarted != 1 || player.running != 1 || player.songEnded != 0)
        return;
    if (rowsWritten_ - rowsRead_ == rowCapacity) {
        ++rowsRead_; // nobody collects them: the oldest goes
        ++droppedRows_;
    }
    RowEvent& event = rows_[size_t(rowsWritten_ % rowCapacity)];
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
    ++rowsWritten_;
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
        if (readIndex_ == blockFrames) {
            if (lastBlock_)
                break;
            renderNextBlock();
        }
        const size_t n = std::min(count - done, size_t(blockFrames - readIndex_));
        copyOut(done, size_t(readIndex_), n);
        foldLevels(readIndex_, int32_t(n));
        readIndex_ += int32_t(n);
        done += n;
    }
    // Keep the current frame's tick known: the next block is rendered as soon as this one is used up.
    if (readIndex_ == blockFrames && !lastBlock_)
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
        if (!pcmValid_) {
            // The program's own conversion, in place on a copy of the whole block: the first
            // 8192 bytes then hold the block as 16-bit samples.
            std::memcpy(pcm, block_.get(), size_t(blockFrames) * sizeof(StereoFrame));
            convertBlockToPcm16(pcm);
            pcmValid_ = true;
        }
        std::memcpy(interleaved + 2 * to, pcm + 2 * sizeof(int16_t) * from, n * 2 * sizeof(int16_t));
    });
}

// Negative while the listener has not yet heard the song's first frame: row 0 then waits.
int64_t Playback::heardFrame(int64_t latencyFrames) const
{
    return frame() - std::max<int64_t>(latencyFrames, 0);
}

const Playback::TickRecord* Playback::tickAt(int64_t frame) const
{
    if (tickCount_ == oldestTick_)
        return nullptr;
    // The remembered ticks, oldest first, in ascending frame order: the last one at or before
    // `frame`, or the oldest when all lie after it.
    int64_t low = std::max<int64_t>(oldestTick_, tickCount_ - tickCapacity);
    int64_t high = tickCount_; // first tick known to lie after `frame`
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        if (ticks_[size_t(middle % tickCapacity)].frame <= frame)
            low = middle;
        else
            high = middle;
    }
    return &ticks_[size_t(low % tickCapacity)];
}

Position Playback::position(int64_t latencyFrames) const
{
    int64_t at = std::max<int64_t>(heardFrame(latencyFrames), 0);
    Position position{};
    const TickRecord* tick = tickAt(at);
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
    position.ended = endFrame_ >= 0 && at >= endFrame_;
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
    return endFrame_ >= 0 && heardFrame(latencyFrames) >= endFrame_;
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
    canonical_ = false;
    if (wasForever && count >= 0 && player_.songEnded == 0) {
        countOnlyThePassInProgress(player_);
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
    canonical_ = false;
    // Nothing handed out yet: the first block can still be made with the new mutes.
    if (blockStart_ == 0 && readIndex_ == 0) {
        startAtFirstFrame();
        renderNextBlock();
    }
}

bool Playback::nextRow(RowEvent& event, int64_t latencyFrames)
{
    if (rowsRead_ == rowsWritten_)
        return false;
    const RowEvent& oldest = rows_[size_t(rowsRead_ % rowCapacity)];
    if (oldest.frame > heardFrame(latencyFrames))
        return false;
    event = oldest;
    ++rowsRead_;
    return true;
}

int64_t Playback::snapshotForSeek(int64_t target) const
{
    if (!seekSnapshots || snapshotCapacity_ == 0 || snapshotsTaken_ == 0)
        return -1;
    // A forward seek restores only over a playback that is the canonical one: else it would
    // leave the pass the repeat switch made.
    if (target >= blockStart_ && !canonical_)
        return -1;
    for (int64_t index = std::min(target / snapshotInterval_, snapshotCapacity_ - 1); index >= 0; --index) {
        if (snapshotTaken_[size_t(index)] == 0)
            continue;
        if (target < blockStart_ || index * snapshotInterval_ > blockStart_ + blockFrames)
            return index;
        return -1; // rendering on from the buffered block is nearer
    }
    return -1;
}

int64_t Playback::seekRenderFrames(int64_t target) const
{
    target = std::max<int64_t>(target, 0);
    if (const int64_t index = snapshotForSeek(target); index >= 0)
        return target - index * snapshotInterval_;
    if (target < blockStart_)
        return target;
    return std::max<int64_t>(target - (blockStart_ + blockFrames), 0);
}

void Playback::seek(int64_t target)
{
    target = std::max<int64_t>(target, 0);
    // Within the buffered block the frames are still there; before it, a snapshot or a new
    // start; ahead of it, a snapshot when one lies beyond the next block.
    if (const int64_t index = snapshotForSeek(target); index >= 0)
        restoreSnapshot(index);
    else if (target < blockStart_)
        startAtFirstFrame();
    while (!lastBlock_ && blockStart_ + blockFrames <= target)
        renderNextBlock();
    readIndex_ = int32_t(std::clamp<int64_t>(target - blockStart_, 0, blockFrames));

    // The row in progress at the landing point and those after it stay queued.
    const int64_t oldestKept = std::max<int64_t>(0, rowsWritten_ - rowCapacity);
    int64_t inProgress = rowsWritten_ - 1;
    while (inProgress >= oldestKept && rows_[size_t(inProgress % rowCapacity)].frame > target)
        --inProgress;
    rowsRead_ = std::max(inProgress, oldestKept);
    droppedRows_ = 0;
    levels_ = ChannelLevels{}; // nothing handed out since
}

void Playback::takeSnapshot(int64_t index)
{
    uint8_t* slot = snapshotSlot(index);
    SnapshotRecord& record = *reinterpret_cast<SnapshotRecord*>(slot);
    record.tickCount = tickCount_;
    record.tickHistory = int32_t(std::min<int64_t>(snapshotTicks, tickCount_ - oldestTick_));
    for (int32_t k = 0; k < record.tickHistory; ++k)
        record.ticks[k] = ticks_[size_t((tickCount_ - record.tickHistory + k) % tickCapacity)];
    record.rowsWritten = rowsWritten_;
    if (rowsWritten_ > 0)
        record.lastRow = rows_[size_t((rowsWritten_ - 1) % rowCapacity)];
    StateCopy save = StateCopy::saveTo(slot + sizeof(SnapshotRecord));
    copyPlayerState(player_, save, rowVisitCount_);
    snapshotTaken_[size_t(index)] = 1;
    ++snapshotsTaken_;
}

void Playback::restoreSnapshot(int64_t index)
{
    const uint8_t* slot = snapshotSlot(index);
    const SnapshotRecord& record = *reinterpret_cast<const SnapshotRecord*>(slot);
    StateCopy restore = StateCopy::restoreFrom(slot + sizeof(SnapshotRecord));
    copyPlayerState(player_, restore, rowVisitCount_);

    tickCount_ = record.tickCount;
    oldestTick_ = tickCount_ - record.tickHistory;
    for (int32_t k = 0; k < record.tickHistory; ++k)
        ticks_[size_t((oldestTick_ + k) % tickCapacity)] = record.ticks[k];
    rowsWritten_ = record.rowsWritten;
    rowsRead_ = rowsWritten_;
    if (rowsWritten_ > 0) {
        rows_[size_t((rowsWritten_ - 1) % rowCapacity)] = record.lastRow;
        rowsRead_ = rowsWritten_ - 1;
    }
    // Nothing is buffered: the next block rendered is the one at the snapshot point.
    blockStart_ = index * snapshotInterval_ - blockFrames;
    readIndex_ = blockFrames;
    lastBlock_ = false; // snapshots are only taken before the song has ended
    endFrame_ = -1;
    canonical_ = true;
}

void Playback::discardSnapshots()
{
    std::fill(snapshotTaken_.begin(), snapshotTaken_.end(), uint8_t(0));
    snapshotsTaken_ = 0;
}

bool Playback::setSnapshots(int64_t intervalFrames, int64_t budgetBytes)
{
    requestedInterval_ = std::max<int64_t>(intervalFrames, 1);
    snapshotBudget_ = std::max<int64_t>(budgetBytes, 0);
    snapshotPool_.reset();
    snapshotTaken_.clear();
    snapshotTaken_.shrink_to_fit();
    snapshotsTaken_ = 0;
    snapshotCapacity_ = 0;
    snapshotInterval_ = 0;
    snapshotsOff_ = false;
    return reserveSnapshots();
}

bool Playback::reserveSnapshots()
{
    if (!seekSnapshots)
        snapshotsOff_ = true;
    if (snapshotCapacity_ > 0 || snapshotsOff_)
        return true;
    // The first pass's snapshot points, the song's first frame and its end included (a seek
    // lands at most on the end of a Repeat::once song).
    int64_t interval =
        (std::min<int64_t>(requestedInterval_, int64_t(1) << 40) + blockFrames - 1) / blockFrames * blockFrames;
    const auto slotsFor = [&](int64_t spacing) { return timeline_.lengthFrames / spacing + 1; };
    while (slotsFor(interval) > 1 && double(slotsFor(interval)) * double(snapshotSlotBytes_) > double(snapshotBudget_))
        interval *= 2;
    const int64_t slots = slotsFor(interval);
    if (double(slots) * double(snapshotSlotBytes_) > double(snapshotBudget_)) {
        snapshotsOff_ = true; // not even the first one fits
        return true;
    }
    uint8_t* pool = new (std::nothrow) uint8_t[size_t(slots) * snapshotSlotBytes_];
    if (pool == nullptr)
        return false;
    // Touched here, at once: the system finds fresh pages on their first use, which costs more
    // than the copies into them and must not happen as render() takes a snapshot in an audio
    // callback, nor add to the rendering of the first seek through the song.
    std::memset(pool, 0, size_t(slots) * snapshotSlotBytes_);
    TINYSONG_TRY
    {
        snapshotTaken_.assign(size_t(slots), 0);
    }
    TINYSONG_CATCH(const std::bad_alloc&)
    {
        delete[] pool;
        return false;
    }
    snapshotPool_.reset(pool);
    snapshotInterval_ = interval;
    snapshotCapacity_ = slots;
    snapshotsTaken_ = 0;
    return true;
}

bool Playback::prepareSeeking()
{
    if (!reserveSnapshots())
        return false;
    if constexpr (!seekSnapshots)
        return true; // no snapshot to take
    int64_t firstGap = 0;
    while (firstGap < snapshotCapacity_ && snapshotTaken_[size_t(firstGap)] != 0)
        ++firstGap;
    if (firstGap == snapshotCapacity_)
        return true;

    // Where playback stands, whole, to come back to it exactly: wherever it is (a later pass of
    // a song that repeats, a pass a repeat switch changed), rendering it again could not be
    // cheaper or more exact than the copy.
    struct Standing {
        std::vector<uint8_t> state;
        std::vector<TickRecord> ticks;
        std::vector<RowEvent> rows;
        std::vector<StereoFrame> block;
        ChannelPeaks peaks; // the buffered block's levels, which the renders on the way overwrite
    };
    Standing standing;
    TINYSONG_TRY
    {
        standing.state.resize(snapshotStateBytes_);
        standing.ticks = ticks_;
        standing.rows = rows_;
        standing.block.assign(block_.get(), block_.get() + blockFrames);
        standing.peaks = *peaks_;
    }
    TINYSONG_CATCH(const std::bad_alloc&)
    {
        return false;
    }
    StateCopy save = StateCopy::saveTo(standing.state.data());
    copyPlayerState(player_, save, rowVisitCount_);
    // The counters, by value (the 16-bit block is not touched by rendering: it stays valid).
    const auto counters =
        std::apply([](const auto&... field) { return std::make_tuple(field...); }, standingCounters());

    if (firstGap > 0)
        restoreSnapshot(firstGap - 1);
    else
        startAtFirstFrame();
    // At most an hour of song per call, from the first missing point on: a song of days would
    // keep the caller for hours. The next call, or playback, goes on from there.
    const int64_t lastPoint =
        std::min((snapshotCapacity_ - 1) * snapshotInterval_, blockStart_ + blockFrames + renderLimit);
    while (!lastBlock_ && blockStart_ + blockFrames <= lastPoint && player_.songEnded == 0)
        renderNextBlock();

    StateCopy restore = StateCopy::restoreFrom(standing.state.data());
    copyPlayerState(player_, restore, rowVisitCount_);
    ticks_.swap(standing.ticks);
    rows_.swap(standing.rows);
    std::copy(standing.block.begin(), standing.block.end(), block_.get());
    standingCounters() = counters;
    *peaks_ = standing.peaks;
    return true;
}

SeekSnapshots Playback::snapshots() const
{
    SeekSnapshots info{};
    info.bytesPerSnapshot = int64_t(snapshotSlotBytes_);
    info.intervalFrames = snapshotInterval_;
    info.capacity = snapshotCapacity_;
    info.taken = snapshotsTaken_;
    return info;
}

} // namespace tinysong

#include "api/Playback.h"

#include "host/SampleConversion.h"
#include "replay/Player.h"

#include <algorithm>
#include <cstring>

namespace tinysong {

static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "a block is handed out as interleaved floats");
static_assert(sizeof(Cell) == sizeof(PatternCell));

Playback::Playback(Player& player)
    : player_(player),
      start_(std::make_unique<SequencerState>()),
      block_(std::make_unique<StereoFrame[]>(blockFrames)),
      pcmBlock_(std::make_unique<StereoFrame[]>(blockFrames)),
      ticks_(tickCapacity),
      rows_(rowCapacity),
      peaks_(std::make_unique<ChannelPeaks>())
{
    startAtFirstFrame();
    *start_ = player_.sequencer();
    timeline_ = walkSong(player_, *start_);
    renderNextBlock();
}

// The state a fresh load and reset leave, whatever was played before: the reset covers the
// channels, the sequencer and the devices; the channel parameter blocks, the renderer's tick
// counter and the master gain are left alone by it and are zero after initPlayer.
void Playback::startAtFirstFrame()
{
    resetPlayer(player_);
    std::memset(player_.channelParams, 0, sizeof player_.channelParams);
    player_.framesToNextTick = 0;
    player_.masterGain = GainRamp{};
    player_.running = 1;
    player_.repeatCount = repeatCount_;

    blockStart_ = -blockFrames;
    readIndex_ = blockFrames;
    lastBlock_ = false;
    tickCount_ = 0;
    endFrame_ = -1;
    rowsWritten_ = 0;
    rowsRead_ = 0;
}

void Playback::renderNextBlock()
{
    renderingStart_ = blockStart_ + blockFrames;
    player_.channelPeaks = levelsWanted_ ? peaks_.get() : nullptr;
    blockMeasured_ = levelsWanted_;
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
    record = TickRecord{frame,       player.order, player.pattern,       player.row,
                        player.tick, player.speed, player.tempo,         player.samplesPerTick};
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
    for (int c = 0; c < patternChannelCount; ++c) {
        const PatternCell& cell = stored ? player.patterns[cellIndex(player.pattern, player.row, c)] : emptyCell;
        event.cells[c] = Cell{cell.note, cell.instrument, cell.volume, cell.command, cell.info};
    }
    ++rowsWritten_;
}

// The peaks of the segments that frames [from, from + count) of the buffered block lie in: the
// levels cover the frames handed out rounded out to whole segments of 64 frames.
void Playback::foldLevels(int32_t from, int32_t count)
{
    if (!blockMeasured_)
        return;
    const int32_t last = (from + count - 1) / levelSegmentFrames;
    for (int32_t segment = from / levelSegmentFrames; segment <= last; ++segment) {
        for (int c = 0; c < patternChannelCount; ++c) {
            const StereoFrame& peak = peaks_->segments[segment][c];
            levels_.left[c] = std::max(levels_.left[c], peak.left);
            levels_.right[c] = std::max(levels_.right[c], peak.right);
        }
    }
}

template <typename CopyOut>
size_t Playback::pull(size_t count, CopyOut copyOut)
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
    if (tickCount_ == 0)
        return nullptr;
    // The remembered ticks, oldest first, in ascending frame order: the last one at or before
    // `frame`, or the oldest when all lie after it.
    int64_t low = std::max<int64_t>(0, tickCount_ - tickCapacity);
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
    const bool wasForever = repeatCount_ < 0;
    repeatCount_ = count;
    player_.repeatCount = count;
    if (wasForever && count >= 0 && player_.songEnded == 0) {
        // Orders entered in earlier passes would count as entered twice and end the song at
        // the next order: from here on only the pass in progress counts.
        std::memset(player_.orderVisits, 0, sizeof player_.orderVisits);
        std::memset(player_.rowVisits, 0, sizeof player_.rowVisits);
        if (player_.order >= 0 && player_.order < orderListSize)
            player_.orderVisits[player_.order] = 1;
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

int64_t Playback::seekRenderFrames(int64_t target) const
{
    target = std::max<int64_t>(target, 0);
    if (target < blockStart_)
        return target;
    return std::max<int64_t>(target - (blockStart_ + blockFrames), 0);
}

void Playback::seek(int64_t target)
{
    target = std::max<int64_t>(target, 0);
    // Within the buffered block the frames are still there; before it, only a new start helps.
    if (target < blockStart_) {
        startAtFirstFrame();
        renderNextBlock();
    }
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

} // namespace tinysong

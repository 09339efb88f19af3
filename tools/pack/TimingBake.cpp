#include "TimingBake.h"

#include "replay/Player.h"

#include <algorithm>
#include <utility>

namespace tinysong::pack {
namespace {

constexpr uint8_t letterC = commandLetter('C');
constexpr uint8_t letterQ = commandLetter('Q');
constexpr uint8_t letterT = commandLetter('T');
constexpr uint8_t letterV = commandLetter('V');

// No note for the note stage (194..252), yet a note for the retrigger stage (below 240).
constexpr uint8_t retriggerKeepsNote = noteCount;
static_assert(retriggerKeepsNote < 240);

// What the player's note stage does to a channel's volume with this cell (the instrument's
// default, then the volume column; a cut note leaves 0).
int volumeAfterNoteStage(const S3mSong& song, const PatternCell& cell, int volume, int& instrument)
{
    if (cell.note == noteCut)
        return 0;
    if (cell.instrument != 0) {
        instrument = cell.instrument;
        volume = instrumentVolume(song, instrument);
    }
    if (cell.volume != volumeNone)
        volume = cell.volume;
    return volume;
}

// A channel whose command column is free on this row: a played one, else the one channel no
// played cell uses, which the image then enables.
int freeCommandChannel(const ImagePattern& pattern, int row, const std::array<bool, s3mChannelCount>& played,
                       int& commandChannel)
{
    for (int channel = s3mChannelCount - 1; channel >= 0; --channel)
        if (played[channel] && pattern.at(row, channel).command == 0)
            return channel;
    if (commandChannel < 0)
        for (int channel = s3mChannelCount - 1; channel >= 0; --channel)
            if (!played[channel]) {
                commandChannel = channel;
                break;
            }
    return commandChannel >= 0 && pattern.at(row, commandChannel).command == 0 ? commandChannel : -1;
}

} // namespace

std::optional<GridLayout> layOutOnGrid(const S3mSong& song, const TrackerWalk& walk, int ticksPerRow,
                                       const std::array<bool, s3mChannelCount>& channelPlayed)
{
    const int64_t tickCount = int64_t(walk.ticks.size());
    const int64_t rows = (tickCount + ticksPerRow - 1) / ticksPerRow;
    if (rows > maxGridRows || rows == 0)
        return std::nullopt;

    GridLayout grid;
    grid.ticksPerRow = ticksPerRow;
    grid.rows = int(rows);
    ConvertedPatterns& out = grid.patterns;
    out.initialSpeed = uint8_t(ticksPerRow);
    out.speedFromFirstRow = true;
    const int slots = int((rows + rowsPerPattern - 1) / rowsPerPattern);
    out.patterns.resize(size_t(slots));
    for (ImagePattern& pattern : out.patterns)
        pattern.clear();

    // What the player's volume is, channel by channel, as the written cells leave it.
    std::array<int, s3mChannelCount> playerVolume{};
    std::array<int, s3mChannelCount> playerInstrument{};

    for (int64_t gridRow = 0; gridRow < rows; ++gridRow) {
        ImagePattern& pattern = out.patterns[size_t(gridRow / rowsPerPattern)];
        const int row = int(gridRow % rowsPerPattern);
        const int64_t first = gridRow * ticksPerRow;
        const int64_t end = std::min<int64_t>(first + ticksPerRow, tickCount);

        for (int channel = 0; channel < s3mChannelCount; ++channel) {
            if (!channelPlayed[channel])
                continue;
            PatternCell& cell = pattern.at(row, channel);
            // The first event in the row's ticks (a coarse grid moves a later one here).
            int64_t eventTick = -1;
            for (int64_t tick = first; tick < end && eventTick < 0; ++tick)
                if (walk.channelTick(tick, channel).hasEvent)
                    eventTick = tick;
            if (eventTick >= 0) {
                cell = walk.channelTick(eventTick, channel).event;
                if (cell.instrument != 0 && cell.instrument <= 99)
                    out.usedInstruments.insert(cell.instrument);
            }
            const WalkChannelTick& at = walk.channelTick(eventTick >= 0 ? eventTick : first, channel);
            if (at.retrigger != 0 && cell.command == 0) {
                cell.command = letterQ;
                cell.info = at.retrigger;
                // The player's retrigger brings a voice that has run out back only while the
                // row's cell has a note (below 240) or an instrument. The grid rows after the
                // note's own keep that with a value the note stage takes for no note.
                if (at.retriggerRevives && cell.note == noteNone && cell.instrument == 0)
                    cell.note = retriggerKeepsNote;
            }
            playerVolume[channel] = volumeAfterNoteStage(song, cell, playerVolume[channel], playerInstrument[channel]);
            if (at.retrigger != 0) {
                // The player's retrigger steps the volume as the walk did.
                playerVolume[channel] = walk.channelTick(end - 1, channel).volume;
            } else if (at.sounding && at.volume != playerVolume[channel]) {
                cell.volume = at.volume;
                playerVolume[channel] = at.volume;
            }
            const PatternCell empty = emptyCell;
            if (cell.note != empty.note || cell.instrument != 0 || cell.volume != empty.volume || cell.command != 0)
                out.channelsWithContent.insert(channel);
        }
        for (int64_t tick = first; tick < end; ++tick) {
            const WalkTick& at = walk.ticks[size_t(tick)];
            const std::pair<uint8_t, int> globals[] = {{letterT, at.setTempo != 0 ? at.setTempo : -1},
                                                       {letterV, at.setGlobalVolume}};
            for (const auto& [command, info] : globals) {
                if (info < 0)
                    continue;
                const int channel = freeCommandChannel(pattern, row, channelPlayed, grid.commandChannel);
                if (channel < 0)
                    continue; // every channel carries a command here: 32 of them
                pattern.at(row, channel).command = command;
                pattern.at(row, channel).info = uint8_t(info);
            }
        }
    }

    if (rows % rowsPerPattern != 0) {
        // The song ends before the last slot does: a break out of the last slot ends it there.
        ImagePattern& last = out.patterns.back();
        const int row = int((rows - 1) % rowsPerPattern);
        const int channel = freeCommandChannel(last, row, channelPlayed, grid.commandChannel);
        if (channel >= 0) {
            last.at(row, channel).command = letterC;
            last.at(row, channel).info = 0;
        }
    }
    return grid;
}

PackedLength packedLength(const ConvertedPatterns& patterns, uint8_t initialTempo,
                          const std::array<bool, s3mChannelCount>& channelEnabled)
{
    int tempo = initialTempo >= 33 ? initialTempo : 125;
    const int speed = patterns.initialSpeed != 0 ? patterns.initialSpeed : 6;
    PackedLength length;
    int slot = 0;
    int row = 0;
    const int slotCount = int(patterns.patterns.size());
    while (slot < slotCount) {
        const ImagePattern& pattern = patterns.patterns[size_t(slot)];
        if (pattern.skip) {
            ++slot;
            continue;
        }
        int breakTo = -1;
        for (int channel = 0; channel < s3mChannelCount; ++channel) {
            if (!channelEnabled[channel])
                continue;
            const PatternCell& cell = pattern.at(row, channel);
            if (cell.command == letterT && cell.info >= 33)
                tempo = cell.info;
            else if (cell.command == letterC && (cell.info >> 4) < 10 && (cell.info & 15) < 10 &&
                     (cell.info >> 4) * 10 + (cell.info & 15) < rowsPerPattern)
                breakTo = (cell.info >> 4) * 10 + (cell.info & 15);
        }
        length.frames += int64_t(speed) * samplesPerTickAt(44100, tempo);
        length.ticks += speed;
        if (breakTo >= 0) {
            ++slot;
            row = breakTo;
        } else if (++row == rowsPerPattern) {
            ++slot;
            row = 0;
        }
    }
    return length;
}

} // namespace tinysong::pack

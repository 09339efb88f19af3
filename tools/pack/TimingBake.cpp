#include "TimingBake.h"

#include "base/ModuleHeader.h"
#include "replay/Player.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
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

// One grid row: the walk's ticks [first, end), and the tempo the row sets.
struct GridSpan {
    static constexpr int walkTempo = -1; // the T commands the walk found on these ticks
    int64_t first = 0;
    int64_t end = 0;
    int tempo = walkTempo; // else the tempo the row plays at (a T where the player has another)
};

// Lays the walk out one grid row per span, at ticksPerRow ticks per grid row (the image's
// speed). A span's tempo, where it names one, replaces the walk's T commands on its row: a T is
// written where it differs from the tempo the player has then (firstTempo at first), so a T
// that finds no free command column is not taken for written by the rows after it.
GridLayout layOutSpans(const S3mSong& song, const TrackerWalk& walk, int ticksPerRow,
                       const std::vector<GridSpan>& spans, int firstTempo,
                       const std::array<bool, s3mChannelCount>& channelPlayed)
{
    int playerTempo = firstTempo;
    const int64_t rows = int64_t(spans.size());
    GridLayout grid;
    grid.ticksPerRow = ticksPerRow;
    grid.rows = int(rows);
    grid.rowFirstTicks.reserve(spans.size());
    for (const GridSpan& span : spans)
        grid.rowFirstTicks.push_back(span.first);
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
        const GridSpan& span = spans[size_t(gridRow)];
        const int64_t first = span.first;
        const int64_t end = span.end;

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
        if (span.tempo > 0 && span.tempo != playerTempo) {
            const int channel = freeCommandChannel(pattern, row, channelPlayed, grid.commandChannel);
            if (channel >= 0) {
                pattern.at(row, channel).command = letterT;
                pattern.at(row, channel).info = uint8_t(span.tempo);
                playerTempo = span.tempo;
            } else {
                ++grid.tempoCommandsLost;
            }
        }
        for (int64_t tick = first; tick < end; ++tick) {
            const WalkTick& at = walk.ticks[size_t(tick)];
            const int tempo = span.tempo == GridSpan::walkTempo && at.setTempo != 0 ? at.setTempo : -1;
            const std::pair<uint8_t, int> globals[] = {{letterT, tempo}, {letterV, at.setGlobalVolume}};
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

} // namespace

std::optional<GridLayout> layOutOnGrid(const S3mSong& song, const TrackerWalk& walk, int ticksPerRow,
                                       const std::array<bool, s3mChannelCount>& channelPlayed)
{
    const int64_t tickCount = int64_t(walk.ticks.size());
    const int64_t rows = (tickCount + ticksPerRow - 1) / ticksPerRow;
    if (rows > maxGridRows || rows == 0)
        return std::nullopt;
    std::vector<GridSpan> spans(static_cast<size_t>(rows));
    for (int64_t gridRow = 0; gridRow < rows; ++gridRow) {
        GridSpan& span = spans[size_t(gridRow)];
        span.first = gridRow * ticksPerRow;
        span.end = std::min<int64_t>(span.first + ticksPerRow, tickCount);
        span.tempo = GridSpan::walkTempo;
    }
    return layOutSpans(song, walk, ticksPerRow, spans, 0, channelPlayed);
}

namespace {

constexpr int32_t outputRate = 44100;

// A tracker row as the walk played it: its ticks (pattern delays included) and how many frames
// they last at the tempos the S3M plays them at.
struct PlayedRow {
    int64_t first = 0;
    int64_t end = 0;
    int64_t frames = 0;
};

std::vector<PlayedRow> playedRows(const TrackerWalk& walk)
{
    std::vector<PlayedRow> rows;
    for (int64_t tick = 0; tick < int64_t(walk.ticks.size()); ++tick) {
        const WalkTick& at = walk.ticks[size_t(tick)];
        if (at.rowStart || rows.empty())
            rows.push_back({tick, tick, 0});
        rows.back().end = tick + 1;
        rows.back().frames += samplesPerTickAt(outputRate, at.tempo);
    }
    return rows;
}

// Whether the row lasts at least speed ticks at the fastest tempo; a row too short for that
// cannot keep its length at this speed, however it is laid out.
bool longEnough(const PlayedRow& row, int speed)
{
    return row.frames >= int64_t(speed) * samplesPerTickAt(outputRate, maxRowTempo);
}

// Whether speed ticks of one tempo in 33..255 can last as long as the row.
bool lengthReachable(const PlayedRow& row, int speed)
{
    return longEnough(row, speed) && row.frames <= int64_t(speed) * samplesPerTickAt(outputRate, minRowTempo);
}

// A row longer than speed ticks at the slowest tempo last takes several grid rows. Never more
// than its ticks, so every grid row has ticks of its own.
int64_t gridRowsFor(const PlayedRow& row, int speed)
{
    const int64_t longest = int64_t(speed) * samplesPerTickAt(outputRate, minRowTempo);
    return std::max<int64_t>(1, (row.frames + longest - 1) / longest);
}

// The speed at which the most rows keep their length and all fit the image: a row is kept
// unless it is shorter than speed ticks at the fastest tempo (a longer one is split). Among
// those, the tick count most rows have, or the one nearest to it: those rows then keep the
// S3M's own tempo, need no T and are not split. 0 when the rows fit at no speed.
int chooseRowSpeed(const std::vector<PlayedRow>& rows)
{
    std::map<int64_t, int> rowsWithTicks;
    for (const PlayedRow& row : rows)
        ++rowsWithTicks[row.end - row.first];
    int64_t commonTicks = 0;
    int commonRows = 0;
    for (const auto& [ticks, count] : rowsWithTicks)
        if (count > commonRows) {
            commonTicks = ticks;
            commonRows = count;
        }
    int best = 0;
    int64_t bestKept = -1;
    for (int speed = 1; speed <= 255; ++speed) {
        int64_t kept = 0;
        int64_t gridRows = 0;
        for (const PlayedRow& row : rows) {
            kept += longEnough(row, speed) ? 1 : 0;
            gridRows += gridRowsFor(row, speed);
        }
        if (gridRows > maxGridRows)
            continue;
        if (kept > bestKept || (kept == bestKept && std::abs(speed - commonTicks) < std::abs(best - commonTicks))) {
            best = speed;
            bestKept = kept;
        }
    }
    return best;
}

// The grid rows at this speed: each row, or the parts of a long one, its ticks and frames
// shared out evenly.
std::vector<PlayedRow> splitLongRows(const std::vector<PlayedRow>& rows, int speed)
{
    std::vector<PlayedRow> gridRows;
    for (const PlayedRow& row : rows) {
        const int64_t parts = gridRowsFor(row, speed);
        const int64_t ticks = row.end - row.first;
        for (int64_t part = 0; part < parts; ++part)
            gridRows.push_back({row.first + ticks * part / parts, row.first + ticks * (part + 1) / parts,
                                row.frames * (part + 1) / parts - row.frames * part / parts});
    }
    return gridRows;
}

// Each row's tempo at this speed: the one whose whole-frame ticks bring the packed length up to
// the row's end nearest to the tracker's, so rounding never adds up over the song (a tie keeps
// the tempo the row before set, which needs no T). A row no tempo can time takes the nearest
// one, and the rows after it do not rush or drag to make up for it: its difference is
// reported instead.
std::vector<int> rowTempos(const std::vector<PlayedRow>& rows, int speed, int firstTempo, RowTempoLayout& layout)
{
    std::vector<int> tempos;
    tempos.reserve(rows.size());
    int64_t trackerEnd = 0;
    int64_t packedEnd = 0;
    int previous = firstTempo;
    for (const PlayedRow& row : rows) {
        trackerEnd += row.frames;
        const auto missing = [&](int tempo) {
            return std::abs(packedEnd + int64_t(speed) * samplesPerTickAt(outputRate, tempo) - trackerEnd);
        };
        const double idealTick = double(std::max<int64_t>(trackerEnd - packedEnd, 1)) / speed;
        const int guess = std::clamp(int(std::lround(outputRate * 640 / 256 / idealTick)), minRowTempo, maxRowTempo);
        int tempo = previous;
        for (int candidate = std::max(guess - 2, minRowTempo); candidate <= std::min(guess + 2, maxRowTempo);
             ++candidate)
            if (missing(candidate) < missing(tempo))
                tempo = candidate;
        const int64_t rowFrames = int64_t(speed) * samplesPerTickAt(outputRate, tempo);
        if (!lengthReachable(row, speed)) {
            ++layout.rowsOutOfRange;
            layout.outOfRangeFrames += rowFrames - row.frames;
            trackerEnd = packedEnd + rowFrames;
        }
        packedEnd += rowFrames;
        tempos.push_back(tempo);
        previous = tempo;
    }
    return tempos;
}

} // namespace

std::optional<RowTempoLayout> layOutRowByRowWithTempos(const S3mSong& song, const TrackerWalk& walk,
                                                       uint8_t initialTempo,
                                                       const std::array<bool, s3mChannelCount>& channelPlayed)
{
    const std::vector<PlayedRow> rows = playedRows(walk);
    if (rows.empty() || rows.size() > size_t(maxGridRows))
        return std::nullopt;
    RowTempoLayout layout;
    const int speed = chooseRowSpeed(rows);
    if (speed == 0)
        return std::nullopt;
    const std::vector<PlayedRow> gridRows = splitLongRows(rows, speed);
    layout.rowsSplit =
        int(std::count_if(rows.begin(), rows.end(), [&](const PlayedRow& row) { return gridRowsFor(row, speed) > 1; }));
    const int firstTempo = startTempo(initialTempo); // as the player starts
    const std::vector<int> tempos = rowTempos(gridRows, speed, firstTempo, layout);
    std::vector<GridSpan> spans(gridRows.size());
    for (size_t k = 0; k < gridRows.size(); ++k)
        spans[k] = {gridRows[k].first, gridRows[k].end, tempos[k]};
    layout.grid = layOutSpans(song, walk, speed, spans, firstTempo, channelPlayed);
    return layout;
}

PackedLength packedLength(const ConvertedPatterns& patterns, uint8_t initialTempo,
                          const std::array<bool, s3mChannelCount>& channelEnabled)
{
    int tempo = startTempo(initialTempo);
    const int speed = startSpeed(patterns.initialSpeed);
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

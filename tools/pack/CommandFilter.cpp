/*
 * Converts the S3M cells of each laid-out slot into the player's pattern image, in two walks over
 * the layout's slots in play order. The first walk marks the channels where a Q with info 0 will
 * read the effect memory. The second builds one ImagePattern per slot, carrying the last offset
 * per channel and whether the first row has been passed across slots. Every change to the content
 * is gathered in a map keyed by its message, which reportDropped turns into one warning per kind.
 */
#include "CommandFilter.h"

#include <string>

namespace tinysong::pack {
namespace {

// Tens go in the high nibble and units in the low one: row 37 gives 0x37.
uint8_t toBcd(int row)
{
    return uint8_t(((row / 10) << 4) | (row % 10));
}

} // namespace

// A pattern number out of range, or one the file does not store, gives the shared empty row; row
// itself is not checked, so callers pass rows 0..63.
const std::array<S3mCell, s3mChannelCount>& rowAt(const S3mSong& song, int pattern, int row)
{
    if (pattern < 0 || pattern >= int(song.patterns.size()) || !song.patterns[pattern].present)
        return emptyS3mRow;
    return song.patterns[pattern].rows[row];
}

bool sharesEffectMemory(uint8_t command)
{
    switch (command) {
    case commandLetter('D'):
    case commandLetter('E'):
    case commandLetter('F'):
    case commandLetter('I'):
    case commandLetter('J'):
    case commandLetter('K'):
    case commandLetter('L'):
    case commandLetter('Q'):
    case commandLetter('R'):
    case commandLetter('S'):
        return true;
    default:
        return false;
    }
}

std::array<bool, s3mChannelCount> playedChannels(const S3mSong& song)
{
    std::array<bool, s3mChannelCount> played{};
    for (int channel = 0; channel < s3mChannelCount; ++channel)
        played[channel] = song.channelSettings[channel] < 16;
    return played;
}

// The high nibble is the octave and the low one the semitone: 0x45 gives 4 × 12 + 5 = 53; a low
// nibble of 12..15 gives noteNone.
uint8_t convertNote(uint8_t s3mNote)
{
    if (s3mNote == s3mNoteCut)
        return noteCut;
    if (s3mNote == s3mNoteNone || (s3mNote & 15) > 11)
        return noteNone;
    return uint8_t((s3mNote >> 4) * 12 + (s3mNote & 15));
}

ConvertedPatterns convertPatterns(const S3mSong& song, const PlayOrderLayout& layout,
                                  const std::array<bool, s3mChannelCount>& channelPlayed)
{
    ConvertedPatterns out;
    // Counts every occurrence, keeps only the first location and collects each pattern number
    // once.
    auto drop = [&](const std::string& what, const CellLocation& where) {
        DroppedContent& entry = out.dropped[what];
        if (entry.count++ == 0)
            entry.first = where;
        entry.patterns.insert(where.pattern);
    };

    // Channels where a Q with info 0 will read the effect memory.
    std::array<bool, s3mChannelCount> recalls{};
    // This walk must finish before the conversion: the info bytes kept for the effect memory
    // depend on whether a Q with info 0 appears anywhere in the channel.
    for (const LayoutSlot& slot : layout.slots) {
        if (slot.skip)
            continue;
        for (int row = slot.firstRow; row <= slot.lastRow; ++row) {
            const std::array<S3mCell, s3mChannelCount>& cells = rowAt(song, slot.pattern, row);
            if (rowIsEmpty(cells))
                continue;
            for (int channel = 0; channel < s3mChannelCount; ++channel) {
                const S3mCell& cell = cells[channel];
                if (channelPlayed[channel] && cell.command == commandLetter('Q') && cell.info == 0)
                    recalls[channel] = true;
            }
        }
    }

    // Cleared at the end of the first row converted, even if that row is empty, so only an A on
    // the first row played sets the speed.
    bool firstRow = true;
    // Scream Tracker 3 gives O with info 0 the channel's previous offset; the player reads it
    // as offset 0. The walk is in play order, so the offset it would recall is known here.
    std::array<uint8_t, s3mChannelCount> lastOffset{};
    for (const LayoutSlot& slot : layout.slots) {
        ImagePattern image;
        image.skip = slot.skip;
        // Every image, including a skipped one, gets its full 64 × 32 cells, so later code can
        // index any slot.
        image.clear();
        if (slot.skip) {
            // Skipped slots still add an image, which keeps slot k at pattern k.
            out.patterns.push_back(std::move(image));
            continue;
        }
        for (int row = slot.firstRow; row <= slot.lastRow; ++row) {
            const bool breakRow = slot.breaks && row == slot.lastRow;
            const std::array<S3mCell, s3mChannelCount>& cells = rowAt(song, slot.pattern, row);
            const int channels = rowIsEmpty(cells) ? 0 : s3mChannelCount; // an empty row converts to nothing
            for (int channel = 0; channel < channels; ++channel) {
                const S3mCell& cell = cells[channel];
                if (!channelPlayed[channel]) {
                    if (!cell.empty())
                        drop("dropped cells in disabled or AdLib channels", {slot.order, slot.pattern, row, channel});
                    continue;
                }
                if (cell.empty())
                    continue;
                const CellLocation where{slot.order, slot.pattern, row, channel};
                PatternCell& target = image.at(row, channel);
                out.channelsWithContent.insert(channel);

                target.note = convertNote(cell.note);
                if (target.note == noteNone && cell.note != s3mNoteNone)
                    drop("dropped invalid notes (a semitone above 11)", where);
                if (cell.instrument != 0) {
                    // Numbers above 99 become the empty slot 100 and are left out of
                    // usedInstruments.
                    target.instrument = cell.instrument <= 99 ? cell.instrument : 100;
                    if (cell.instrument > 99)
                        drop("replaced instrument numbers above 99 by the empty slot 100", where);
                    else
                        out.usedInstruments.insert(cell.instrument);
                }
                if (cell.volume != s3mVolumeNone) {
                    target.volume = cell.volume <= 64 ? cell.volume : 64;
                    if (cell.volume > 64)
                        drop("limited volumes above 64 to 64", where);
                }

                const uint8_t command = cell.command;
                bool keep = false;
                if (command == commandLetter('A')) {
                    // An A with info 0 leaves the speed alone.
                    if (cell.info != 0 && firstRow) {
                        out.initialSpeed = cell.info;
                        out.speedFromFirstRow = true;
                    }
                } else if (command == commandLetter('B') || command == commandLetter('C')) {
                    // Resolved by the layout: the break row gets its one C below.
                } else if (command == commandLetter('O') || command == commandLetter('Q') ||
                           command == commandLetter('T') || command == commandLetter('V')) {
                    keep = true;
                }
                if (keep) {
                    target.command = command;
                    target.info = cell.info;
                    // lastOffset starts at 0, so an O with info 0 before any other O in its
                    // channel stays 0.
                    if (command == commandLetter('O')) {
                        if (cell.info != 0)
                            lastOffset[channel] = cell.info;
                        target.info = lastOffset[channel];
                    }
                } else if (recalls[channel] && sharesEffectMemory(command)) {
                    target.info = cell.info;
                }
            }
            // Written after the channel loop, so it overwrites whatever command that cell got,
            // even on a row that converted to nothing.
            if (breakRow) {
                PatternCell& target = image.at(row, slot.breakChannel);
                target.command = commandLetter('C');
                target.info = toBcd(slot.breakTargetRow);
            }
            firstRow = false;
        }
        out.patterns.push_back(std::move(image));
    }
    // Without a first-row A, the song header's speed applies.
    if (!out.speedFromFirstRow)
        out.initialSpeed = song.initialSpeed;
    return out;
}

void ImagePattern::clear()
{
    // Built once on first use and then copied for every pattern.
    static const std::vector<PatternCell> blank(size_t(s3mRowsPerPattern) * s3mChannelCount, emptyCell);
    cells = blank;
}

std::string listOfPatterns(const std::set<int>& patterns)
{
    std::string list;
    int shown = 0;
    for (int pattern : patterns) {
        // Thirteen or more patterns list the first twelve and then ", ...".
        if (shown == 12) {
            list += ", ...";
            break;
        }
        // The post-increment adds the separator only from the second entry on.
        list += (shown++ ? ", " : "") + std::to_string(pattern);
    }
    return list;
}

void reportDropped(const ConvertedPatterns& converted, Diagnostics& diagnostics)
{
    // The map orders the warnings alphabetically by message.
    for (const auto& [what, entry] : converted.dropped) {
        const std::string patterns = listOfPatterns(entry.patterns);
        diagnostics.warn(what + ": " + std::to_string(entry.count) + " time" + (entry.count == 1 ? "" : "s") +
                         " as played, in pattern" + (entry.patterns.size() == 1 ? " " : "s ") + patterns +
                         "; first at order " + std::to_string(entry.first.order) + ", pattern " +
                         std::to_string(entry.first.pattern) + ", row " + std::to_string(entry.first.row) +
                         ", channel " + std::to_string(entry.first.channel + 1)); // as trackers number them
    }
}

} // namespace tinysong::pack

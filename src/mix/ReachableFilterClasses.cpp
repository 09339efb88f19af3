#include "mix/ReachableFilterClasses.h"

#include "base/FloatingPointMode.h"
#include "replay/NoteStage.h"
#include "replay/Pitch.h"
#include "replay/Player.h"

#include <algorithm>
#include <bitset>

namespace tinysong {

namespace {

// Indexed with [] rather than set() and test(): every index is in range by construction (a
// pattern number is a byte, notes are below noteCount, instruments at most the last slot), and
// the checked forms would bring their error reporting into the small program.
using InstrumentSet = std::bitset<instrumentSlotCount>;

// What the cells of the song's patterns give one channel: the notes of cells without an
// instrument, and every instrument the channel is ever given.
struct ChannelCells {
    std::bitset<noteCount> notesWithoutInstrument;
    InstrumentSet instruments;
};

// Whether the mixer reads this instrument's voices through the filter bank.
bool readsThroughBank(const Instrument& instrument)
{
    const uint8_t type = instrument.header.type();
    return (type == instrumentSample || type == instrumentGenerated) && instrument.decodedFrames != nullptr &&
           instrument.leftPlane != nullptr;
}

// Calls visit(channel, note, instrument) for every cell a channel reads: the played patterns'
// cells on enabled channels, without cuts and releases (they ignore the instrument). Instrument
// numbers above the last slot find that (empty) slot, as in the note stage.
template <typename Visit>
void forEachReadCell(const Player& player, const std::bitset<patternCount>& played,
                     const bool (&enabled)[patternChannelCount], Visit&& visit)
{
    for (int pattern = 0; pattern < patternCount; ++pattern) {
        if (!played[size_t(pattern)])
            continue;
        for (int row = 0; row < rowsPerPattern; ++row) {
            const PatternCell* cells = patternRow(player, pattern, row);
            for (int c = 0; c < patternChannelCount; ++c) {
                const PatternCell& cell = cells[c];
                if (enabled[c] && cell.note != noteCut && cell.note != noteRelease)
                    visit(c, cell.note, std::min<int>(cell.instrument, lastInstrumentSlot));
            }
        }
    }
}

} // namespace

int findReachableFilterClasses(const Player& player, bool (&reachable)[filterClassCount])
{
    // stepFixed is rounded in the current rounding mode, so work in the mode rendering uses.
    DeviceFloatingPointMode mode;
    std::fill(std::begin(reachable), std::end(reachable), false);

    // No song loaded (the reset in initPlayer), or one without sampled instruments: nothing to
    // scan for.
    bool anyReadsBank = false;
    for (int instrument = 1; instrument < instrumentSlotCount; ++instrument)
        anyReadsBank |= readsThroughBank(player.instruments[instrument]);
    if (!anyReadsBank)
        return 0;

    std::bitset<patternCount> played;
    for (uint8_t pattern : player.orders)
        if (pattern != orderSkip && pattern != orderEnd)
            played[size_t(pattern)] = true;

    bool enabled[patternChannelCount];
    for (int c = 0; c < patternChannelCount; ++c)
        enabled[c] = channelEnabled(player, c);

    // A reset may run while a song plays (an embedding program seeks by resetting), so the
    // analysis allocates nothing: a few kilobytes of stack. The class of a (note, instrument)
    // pair does not depend on the channel, so the pairs of every channel that counts are
    // gathered first and each pair's class worked out once. Two passes over the cells: which
    // instruments each channel gets (whether it counts), then the pairs of those that count.
    ChannelCells channels[patternChannelCount];
    forEachReadCell(player, played, enabled, [&](int c, uint8_t note, int instrument) {
        if (instrument != 0)
            channels[c].instruments[size_t(instrument)] = true;
        else if (note < noteCount)
            channels[c].notesWithoutInstrument[note] = true;
    });

    // A note's period stays when an instrument-only cell changes the instrument, so the
    // channel's periods count as soon as any instrument it gets reads through the bank.
    bool counts[patternChannelCount];
    for (int c = 0; c < patternChannelCount; ++c) {
        counts[c] = false;
        for (int instrument = 1; instrument < instrumentSlotCount; ++instrument)
            counts[c] = counts[c] || (channels[c].instruments[size_t(instrument)] &&
                                      readsThroughBank(player.instruments[instrument]));
    }

    // The instruments each note plays with: its own cell's, or, for a note without one, every
    // instrument its channel gets (none yet: the note stays silent). A cell with an instrument
    // alone keeps the channel's note and period.
    InstrumentSet pairs[noteCount];
    forEachReadCell(player, played, enabled, [&](int c, uint8_t note, int instrument) {
        if (counts[c] && instrument != 0 && note < noteCount)
            pairs[note][size_t(instrument)] = true;
    });
    for (int c = 0; c < patternChannelCount; ++c)
        if (counts[c])
            for (int note = 0; note < noteCount; ++note)
                if (channels[c].notesWithoutInstrument[size_t(note)])
                    pairs[note] |= channels[c].instruments;

    int count = 0;
    for (int note = 0; note < noteCount; ++note) {
        for (int instrument = 1; instrument < instrumentSlotCount; ++instrument) {
            if (!pairs[note][size_t(instrument)])
                continue;
            const int64_t step = stepFixedForPeriod(player, notePeriod(player, player.instruments[instrument], note));
            // A zero step is silence and a step of 1.0 plays without the bank.
            if (step == 0 || step == oneFrame)
                continue;
            const int q = filterClassForStep(step);
            if (!reachable[q]) {
                reachable[q] = true;
                ++count;
            }
        }
    }
    return count;
}

void buildReachableFilterClasses(const Player& player)
{
    bool reachable[filterClassCount];
    if (findReachableFilterClasses(player, reachable) == 0)
        return;
    int classes[filterClassCount];
    int count = 0;
    for (int q = 0; q < filterClassCount; ++q)
        if (reachable[q])
            classes[count++] = q;
    buildFilterClasses(classes, count);
}

} // namespace tinysong

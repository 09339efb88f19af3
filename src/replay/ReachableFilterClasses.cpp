#include "replay/ReachableFilterClasses.h"

#include "base/FloatingPointMode.h"
#include "replay/NoteStage.h"
#include "replay/Pitch.h"
#include "replay/Player.h"

#include <algorithm>
#include <bitset>
#include <memory>

namespace tinysong {

namespace {

constexpr int64_t oneFrame = int64_t(1) << 32; // step 1.0: the mixer interpolates linearly

// Indexed with [] rather than set() and test(): every index is in range by construction (a
// pattern number is a byte, notes are below noteCount, instruments at most the last slot), and
// the checked forms would bring their error reporting into the small program.
using InstrumentSet = std::bitset<instrumentSlotCount>;

// What the cells of the song's patterns give one channel: for each note, the instruments of
// the cells that carry both; the notes of cells without an instrument; every instrument the
// channel is ever given.
struct ChannelCells {
    InstrumentSet instrumentsWithNote[noteCount];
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

} // namespace

int findReachableFilterClasses(const Player& player, bool (&reachable)[filterClassCount])
{
    // stepFixed is rounded in the current rounding mode, so work in the mode rendering uses.
    DeviceFloatingPointMode mode;
    std::fill(std::begin(reachable), std::end(reachable), false);

    // No song loaded (the reset in initPlayer), or one without sampled instruments: nothing to
    // scan for, and nothing to allocate.
    bool anyReadsBank = false;
    for (int instrument = 1; instrument < instrumentSlotCount; ++instrument)
        anyReadsBank |= readsThroughBank(player.instruments[instrument]);
    if (!anyReadsBank)
        return 0;

    std::bitset<patternCount> played;
    for (uint8_t pattern : player.orders)
        if (pattern != orderSkip && pattern != orderEnd)
            played[pattern] = true;

    bool enabled[patternChannelCount];
    for (int c = 0; c < patternChannelCount; ++c)
        enabled[c] = channelEnabled(player, c);

    auto channels = std::make_unique<ChannelCells[]>(patternChannelCount); // 80 KB
    for (int pattern = 0; pattern < patternCount; ++pattern) {
        if (!played[size_t(pattern)])
            continue;
        for (int row = 0; row < rowsPerPattern; ++row) {
            const PatternCell* cells = player.patterns + cellIndex(pattern, row, 0);
            for (int c = 0; c < patternChannelCount; ++c) {
                const PatternCell& cell = cells[c];
                // A disabled channel reads no cells; a cut or a release ignores the instrument.
                if (!enabled[c] || cell.note == noteCut || cell.note == noteRelease)
                    continue;
                // Numbers above the last slot find that (empty) slot, as in the note stage.
                const int instrument = std::min<int>(cell.instrument, lastInstrumentSlot);
                ChannelCells& channel = channels[size_t(c)];
                if (instrument != 0)
                    channel.instruments[size_t(instrument)] = true;
                if (cell.note >= noteCount)
                    continue; // an instrument alone keeps the channel's note and period
                if (instrument != 0)
                    channel.instrumentsWithNote[cell.note][size_t(instrument)] = true;
                else
                    channel.notesWithoutInstrument[cell.note] = true;
            }
        }
    }

    // The class each (note, instrument) pair gives, worked out once: -1 none yet.
    auto classOf = std::make_unique<int16_t[]>(size_t(noteCount) * instrumentSlotCount);
    std::fill(classOf.get(), classOf.get() + size_t(noteCount) * instrumentSlotCount, int16_t(-1));
    auto pairClass = [&](int note, int instrument) -> int {
        int16_t& q = classOf[size_t(note) * instrumentSlotCount + size_t(instrument)];
        if (q < 0) {
            const int64_t step =
                stepFixedForPeriod(player, notePeriod(player, player.instruments[instrument], note));
            // A zero step is silence and a step of 1.0 plays without the bank.
            q = int16_t(step == 0 || step == oneFrame ? filterClassCount : filterClassForStep(step));
        }
        return q;
    };

    int count = 0;
    for (int c = 0; c < patternChannelCount; ++c) {
        const ChannelCells& channel = channels[size_t(c)];
        // A note's period stays when an instrument-only cell changes the instrument, so the
        // channel's periods count as soon as any instrument it gets reads through the bank.
        bool readsBank = false;
        for (int instrument = 1; instrument < instrumentSlotCount; ++instrument)
            readsBank |= channel.instruments[size_t(instrument)] && readsThroughBank(player.instruments[instrument]);
        if (!readsBank)
            continue;
        for (int note = 0; note < noteCount; ++note) {
            InstrumentSet instruments = channel.instrumentsWithNote[note];
            if (channel.notesWithoutInstrument[size_t(note)])
                instruments |= channel.instruments; // none yet: the note stays silent
            for (int instrument = 1; instrument < instrumentSlotCount; ++instrument) {
                if (!instruments[size_t(instrument)])
                    continue;
                const int q = pairClass(note, instrument);
                if (q < filterClassCount && !reachable[q]) {
                    reachable[q] = true;
                    ++count;
                }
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

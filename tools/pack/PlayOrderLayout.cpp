/*
 * Follows the S3M order list the way playback moves through it and turns each visited order into a
 * LayoutSlot. layOutPlayOrder records skip markers as slots, scans each pattern from its entry row
 * with findRowBreak for B (jump) and C (break) commands on played channels, and then goes to the
 * order and row those name. The walk stops at the end marker, past the last order, or when an
 * (order, entry row) pair comes back, which it records as a loop. It then lists the real orders it
 * never reached.
 */
#include "PlayOrderLayout.h"

#include <set>
#include <string>
#include <utility>

namespace tinysong::pack {

// info is packed decimal: the high nibble is tens and the low nibble units, so 0x25 gives row 25.
// A nibble above 9 (0x3A) keeps previous, and 0x70 gives 70, past row 63, so it becomes 0.
int patternBreakRow(uint8_t info, int previous)
{
    int tens = info >> 4;
    int units = info & 15;
    if (tens > 9 || units > 9)
        return previous;
    int row = tens * 10 + units;
    return row > 63 ? 0 : row;
}

namespace {

const S3mPattern* patternOf(const S3mSong& song, int number)
{
    // Gives nullptr for an out-of-range or absent pattern; the caller still adds a slot for it,
    // with no break, going on to the next order at row 0.
    if (number < 0 || number >= int(song.patterns.size()) || !song.patterns[number].present)
        return nullptr;
    return &song.patterns[number];
}

} // namespace

// The last channel with a B or C becomes breakChannel. A B resets breakRow, so only a C to its
// right survives: C20 on channel 1 with B05 on channel 3 gives order 5, row 0, while the reverse
// gives order 5, row 20.
bool findRowBreak(const std::array<S3mCell, s3mChannelCount>& row,
                  const std::array<bool, s3mChannelCount>& channelPlayed, int currentOrder, LayoutSlot& slot,
                  int& nextOrder, int& nextRow)
{
    if (rowIsEmpty(row))
        return false;
    int jumpTarget = -1;
    int breakRow = 0;
    int lastChannel = -1;
    for (int channel = 0; channel < s3mChannelCount; ++channel) {
        if (!channelPlayed[channel])
            continue;
        const S3mCell& cell = row[channel];
        if (cell.command == commandLetter('B')) {
            jumpTarget = cell.info;
            breakRow = 0;
            lastChannel = channel;
        } else if (cell.command == commandLetter('C')) {
            breakRow = patternBreakRow(cell.info, breakRow);
            lastChannel = channel;
        }
    }
    if (lastChannel < 0)
        return false;
    slot.breaks = true;
    slot.breakChannel = lastChannel;
    slot.breakTargetRow = breakRow;
    slot.jumped = jumpTarget >= 0;
    nextOrder = jumpTarget >= 0 ? jumpTarget : currentOrder + 1;
    nextRow = slot.breakTargetRow;
    return true;
}

PlayOrderLayout layOutPlayOrder(const S3mSong& song, const std::array<bool, s3mChannelCount>& channelPlayed)
{
    PlayOrderLayout layout;
    const int orderCount = int(song.orders.size());
    std::set<std::pair<int, int>> entered;
    std::set<int> reached;
    int order = 0;
    int entryRow = 0;
    auto pushSlot = [&](const LayoutSlot& slot) {
        // Skip slots count toward maxLayoutSlots as well, so the limit applies to the whole list
        // of slots.
        if (int(layout.slots.size()) >= maxLayoutSlots)
            throw PackError("played in order, the song takes more than " + std::to_string(maxLayoutSlots) +
                            " patterns (the module image holds " + std::to_string(maxLayoutSlots) +
                            "); it reaches order " + std::to_string(slot.order) + " after " +
                            std::to_string(maxLayoutSlots) + " patterns");
        layout.slots.push_back(slot);
    };
    for (;;) {
        while (order < orderCount && song.orders[order] == s3mOrderSkip) {
            LayoutSlot skip;
            skip.skip = true;
            skip.order = order;
            pushSlot(skip);
            ++order; // the entry row carries over: a break's row applies past skipped orders
        }
        if (order >= orderCount || song.orders[order] == s3mOrderEnd)
            break;
        // The same order entered at another row plays differently, so only a repeated (order, row)
        // pair counts as a loop.
        if (!entered.insert({order, entryRow}).second) {
            layout.endsInLoop = true;
            layout.loopOrder = order;
            layout.loopRow = entryRow;
            break;
        }
        reached.insert(order);
        LayoutSlot slot;
        slot.order = order;
        slot.pattern = song.orders[order];
        slot.firstRow = entryRow;
        int nextOrder = order + 1;
        int nextRow = 0;
        if (const S3mPattern* pattern = patternOf(song, slot.pattern)) {
            for (int row = entryRow; row < s3mRowsPerPattern; ++row) {
                if (findRowBreak(pattern->rows[row], channelPlayed, order, slot, nextOrder, nextRow)) {
                    slot.lastRow = row;
                    break;
                }
            }
        }
        pushSlot(slot);
        order = nextOrder;
        entryRow = nextRow;
    }
    bool anyPattern = false;
    for (const LayoutSlot& slot : layout.slots)
        anyPattern = anyPattern || !slot.skip;
    if (!anyPattern)
        throw PackError("the song plays no pattern: its order list is empty, or ends or only skips before "
                        "the first pattern");
    // Orders holding a value below s3mOrderSkip that the walk never reached are reported, in
    // order-list order.
    for (int k = 0; k < orderCount; ++k)
        if (song.orders[k] < s3mOrderSkip && !reached.count(k))
            layout.unplayedOrders.push_back(k);
    return layout;
}

} // namespace tinysong::pack

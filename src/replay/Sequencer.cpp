#include "replay/Sequencer.h"

#include "replay/Player.h"

#include <cstring>

namespace tinysong {

namespace {

// A positive repeatCount counts the passes still to come after the one in progress. Where a
// song played once would end (its order list exhausted, an order entered again, the row
// guard), a pass ends instead: the count goes down by one and the visit counts start afresh,
// so the next pass is judged on its own. Playback then goes on as a song repeated forever
// would: at the first order after an exhausted list, into the order a jump leads back to.
void endPass(Player& player)
{
    --player.repeatCount;
    std::memset(player.orderVisits, 0, sizeof player.orderVisits);
    std::memset(player.rowVisits, 0, sizeof player.rowVisits);
}

// Enters nextOrder, passing over skip markers. With a negative repeatCount an exhausted list
// restarts at order 0; that restart happens at most once per call, so a list without any
// playable order cannot spin forever inside one tick (the next row start tries again). With a
// positive one the restart begins a new pass; a list without any playable order ends the song
// there, since every pass would be as empty.
void enterNextOrder(Player& player)
{
    bool restarted = false;
    for (;;) {
        player.pattern = 255;
        player.order = player.nextOrder;
        const int orderCount = player.header.orderCount();
        while (player.order < orderCount && player.orders[player.order] == orderSkip) {
            ++player.order;
            player.nextOrder = player.order;
        }
        if (player.order < orderCount) {
            player.pattern = player.orders[player.order];
            if (player.repeatCount >= 0 && player.orderVisits[player.order] != 0) {
                if (player.repeatCount == 0)
                    player.songEnded = 1;
                else
                    endPass(player);
            }
            ++player.orderVisits[player.order];
        }
        if (player.pattern != 255)
            return;
        if (player.repeatCount == 0 || (player.repeatCount > 0 && restarted)) {
            player.songEnded = 1;
            return;
        }
        if (player.repeatCount > 0)
            endPass(player);
        else if (restarted)
            return;
        restarted = true;
        player.order = 255;
        player.nextOrder = 0;
    }
}

} // namespace

void sequencerTick(Player& player)
{
    ++player.tick;
    player.rowStarted = 0;
    if (player.tick >= player.speed) {
        player.tick = 0;
        player.rowStarted = 1;
    }
    if (player.rowStarted != 1 || player.running != 1)
        return;

    player.row = player.nextRow;
    if (player.order != player.nextOrder)
        enterNextOrder(player);

    player.nextRow = (player.row + 1) % rowsPerPattern;
    if (player.nextRow == 0)
        player.nextOrder = player.order + 1;

    if (player.repeatCount >= 0) {
        int32_t& visits = player.rowVisits[player.pattern * rowsPerPattern + player.row];
        ++visits;
        if (visits >= player.header.orderCount() * rowsPerPattern) {
            if (player.repeatCount == 0) {
                player.songEnded = 1;
            } else {
                endPass(player);
                visits = 1; // the row that ended the pass starts the next one
            }
        }
    }
}

void countOnlyThePassInProgress(SequencerState& sequencer)
{
    std::memset(sequencer.orderVisits, 0, sizeof sequencer.orderVisits);
    std::memset(sequencer.rowVisits, 0, sizeof sequencer.rowVisits);
    if (sequencer.order >= 0 && sequencer.order < orderListSize)
        sequencer.orderVisits[sequencer.order] = 1;
}

} // namespace tinysong

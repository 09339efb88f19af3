/*
 * Steps a TestSong's Player with sequencerTick and checks where it stands after each tick: order,
 * pattern, row, tick, the row-start flag, per-order and per-row visit counts, and songEnded. Order
 * entries of 254 are passed over, and 255 ends the song. So do running off the order list, a
 * pattern break in the last order, re-entering an order, and starting a row too often. A negative
 * repeatCount restarts instead of ending, and running = 0 holds the position.
 */
#include "TestSong.h"

#include "replay/Sequencer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace tinysong;
using tinysong::test::TestSong;

namespace {

// The (order, row) of every row start in the given number of ticks, stopping after the tick
// that raises songEnded.
std::vector<std::pair<int, int>> rowStarts(Player& player, int ticks)
{
    std::vector<std::pair<int, int>> starts;
    // The tick that raises songEnded still records its row start, which is why the counts below
    // end in +1.
    for (int k = 0; k < ticks && !player.songEnded; ++k) {
        sequencerTick(player);
        if (player.rowStarted)
            starts.emplace_back(player.order, player.row);
    }
    return starts;
}

} // namespace

TEST(Sequencer, firstTickEntersTheFirstOrderAndCountsTheVisit)
{
    TestSong song;
    song.setOrders({5, 6});
    song.start();
    sequencerTick(song.player());
    const Player& player = song.player();
    EXPECT_EQ(player.rowStarted, 1);
    EXPECT_EQ(player.tick, 0);
    EXPECT_EQ(player.order, 0);
    EXPECT_EQ(player.pattern, 5);
    EXPECT_EQ(player.row, 0);
    EXPECT_EQ(player.nextRow, 1);
    EXPECT_EQ(player.orderVisits[0], 1);
    // Row visits are indexed pattern * 64 + row, so pattern 5, row 0 is entry 320.
    EXPECT_EQ(player.rowVisits[5 * 64 + 0], 1);
}

TEST(Sequencer, rowsLastSpeedTicks)
{
    for (int speed : {1, 3, 6}) {
        TestSong song;
        song.setSpeed(speed);
        song.start();
        Player& player = song.player();
        // With speed 3, k = 0..8 gives tick 0,1,2,0,1,2,0,1,2 and row 0,0,0,1,1,1,2,2,2; only k =
        // 0, 3 and 6 start a row.
        for (int k = 0; k < 3 * speed; ++k) {
            sequencerTick(player);
            EXPECT_EQ(player.tick, k % speed);
            EXPECT_EQ(player.rowStarted, k % speed == 0 ? 1 : 0);
            EXPECT_EQ(player.row, k / speed);
        }
    }
}

TEST(Sequencer, skipMarkersArePassedOverAndTheEndMarkerEndsTheSong)
{
    TestSong song;
    song.setSpeed(1);
    song.setOrders({0, 254, 2, 255});
    song.start();
    Player& player = song.player();
    const auto starts = rowStarts(player, 1000);
    // 64 rows of order 0 plus 64 of order 2, then one more start on the tick that reaches 255 at
    // order 3 and ends the song.
    ASSERT_EQ(starts.size(), 129u);
    EXPECT_EQ(starts[0], std::make_pair(0, 0));
    EXPECT_EQ(starts[63], std::make_pair(0, 63));
    EXPECT_EQ(starts[64], std::make_pair(2, 0));
    EXPECT_EQ(starts[127], std::make_pair(2, 63));
    EXPECT_EQ(player.songEnded, 1);
    EXPECT_EQ(player.order, 3);
    EXPECT_EQ(player.pattern, 255);
    EXPECT_EQ(player.orderVisits[1], 0);
}

TEST(Sequencer, anExhaustedOrderListEndsTheSong)
{
    TestSong song;
    song.setSpeed(1);
    for (int k = 0; k < 32; ++k)
        song.player().orders[k] = uint8_t(k % 3);
    song.setOrderCount(32);
    song.start();
    Player& player = song.player();
    const auto starts = rowStarts(player, 5000);
    // 32 orders of 64 rows, plus the tick that steps to order 32, one past the last, where pattern
    // becomes 255.
    ASSERT_EQ(starts.size(), 32u * 64u + 1u);
    EXPECT_EQ(starts[32 * 64 - 1], std::make_pair(31, 63));
    EXPECT_EQ(player.order, 32);
    EXPECT_EQ(player.pattern, 255);
    EXPECT_EQ(player.songEnded, 1);
}

TEST(Sequencer, patternBreakInTheLastOrderEndsTheSong)
{
    TestSong song;
    song.setSpeed(1);
    song.setOrders({0, 1});
    song.setCell(1, 5, 0, PatternCell{noteNone, 0, volumeNone, 3, 0x00});
    song.start();
    Player& player = song.player();
    // 64 ticks play order 0, then 6 more reach row 5 of order 1, where the break cell sits; the
    // song ends only on the following tick.
    for (int k = 0; k < 64 + 6; ++k) {
        playerTick(player);
        ASSERT_EQ(player.songEnded, 0) << k;
    }
    EXPECT_EQ(player.order, 1);
    EXPECT_EQ(player.row, 5);
    playerTick(player);
    EXPECT_EQ(player.songEnded, 1);
    EXPECT_EQ(player.pattern, 255);
}

TEST(Sequencer, enteringAnOrderAgainEndsTheSong)
{
    TestSong song;
    song.setSpeed(1);
    song.setOrders({0, 1});
    song.start();
    Player& player = song.player();
    // 65 ticks at speed 1: all 64 rows of order 0, then row 0 of order 1.
    rowStarts(player, 65); // into order 1
    ASSERT_EQ(player.order, 1);
    player.nextOrder = 0; // as a jump back would
    sequencerTick(player);
    EXPECT_EQ(player.order, 0);
    EXPECT_EQ(player.orderVisits[0], 2);
    EXPECT_EQ(player.songEnded, 1);
}

TEST(Sequencer, playingOneRowOrderCountTimes64TimesEndsTheSong)
{
    TestSong song;
    song.setSpeed(1);
    song.setOrders({4});
    song.start();
    Player& player = song.player();
    // Visit 1 starts row 0, and every later tick starts row 9, so row 9 has been started visit - 1
    // times, 63 after the loop.
    for (int visit = 1; visit <= 64; ++visit) {
        sequencerTick(player);
        ASSERT_EQ(player.row, 9 * (visit > 1));
        EXPECT_EQ(player.rowVisits[4 * 64 + player.row], visit > 1 ? visit - 1 : 1);
        EXPECT_EQ(player.songEnded, 0) << visit;
        player.nextRow = 9; // a loop that keeps coming back to row 9 without changing order
    }
    sequencerTick(player); // the 64th start of row 9
    EXPECT_EQ(player.rowVisits[4 * 64 + 9], 64);
    EXPECT_EQ(player.songEnded, 1);
}

TEST(Sequencer, negativeRepeatCountRestartsAtTheFirstOrderWithoutEnding)
{
    TestSong song;
    song.setSpeed(1);
    song.setOrders({254, 3, 4});
    song.start();
    Player& player = song.player();
    player.repeatCount = -1;
    // Each pass plays orders 1 and 2 (128 rows) and skips order 0, so starts 0, 128, 256 and 384
    // each enter order 1: four visits, with pattern 3 at the end.
    const auto starts = rowStarts(player, 3 * 128 + 1);
    ASSERT_EQ(starts.size(), 3u * 128u + 1u);
    EXPECT_EQ(starts[128], std::make_pair(1, 0)); // order 0 is a skip marker
    EXPECT_EQ(player.pattern, 3);
    EXPECT_EQ(player.songEnded, 0);
    EXPECT_EQ(player.orderVisits[1], 4);
    EXPECT_EQ(player.rowVisits[3 * 64], 0); // not counted without end detection
}

TEST(Sequencer, negativeRepeatCountWithoutAnyPlayableOrderStillReturns)
{
    TestSong song;
    song.setOrders({254, 254});
    song.start();
    Player& player = song.player();
    player.repeatCount = -1;
    // Every entry is 254, so no order can be entered, yet each of the 600 ticks must return.
    for (int k = 0; k < 600; ++k)
        sequencerTick(player);
    EXPECT_EQ(player.pattern, 255);
    EXPECT_EQ(player.songEnded, 0);
}

TEST(Sequencer, stoppedSequencerKeepsTheResetPosition)
{
    TestSong song;
    song.start();
    Player& player = song.player();
    // Cleared after start: ticks still count and flag row starts, but no order is entered and
    // nothing is counted.
    player.running = 0;
    int rowStartsSeen = 0;
    for (int k = 0; k < 20; ++k) {
        sequencerTick(player);
        rowStartsSeen += player.rowStarted;
    }
    EXPECT_EQ(rowStartsSeen, 4); // the tick counter still runs
    EXPECT_EQ(player.order, 255);
    EXPECT_EQ(player.pattern, 255);
    EXPECT_EQ(player.row, 0);
    EXPECT_EQ(player.nextOrder, 0);
    EXPECT_EQ(player.nextRow, 0);
    EXPECT_EQ(player.orderVisits[0], 0);
}

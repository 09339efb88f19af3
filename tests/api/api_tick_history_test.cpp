// The tick history: which tick a frame lies in, how far back it remembers, and what a snapshot
// keeps of it.

#include "api/TickHistory.h"

#include <gtest/gtest.h>

namespace tinysong {
namespace {

// Tick k begins at frame k × 100 and shows row k.
TickRecord tickNumber(int64_t k)
{
    return TickRecord{k * 100, 0, 0, int32_t(k), 0, 6, 125, 100};
}

void addTicks(TickHistory& history, int64_t from, int64_t to)
{
    for (int64_t k = from; k < to; ++k)
        history.add(tickNumber(k));
}

TEST(ApiTickHistory, AnswersWithTheLastTickAtOrBeforeTheFrame)
{
    TickHistory history(8);
    EXPECT_EQ(history.at(0), nullptr);
    addTicks(history, 0, 20); // ticks 12..19 are held
    struct Case {
        int64_t frame;
        int32_t row;
    };
    const Case cases[] = {
        {1900, 19}, // the last tick's first frame
        {1999, 19}, {100000, 19}, // past the last tick
        {1250, 12}, {1300, 13},   {1299, 12}, // inside and on the edges of ticks
        {1199, 12}, {0, 12}, // before the oldest one held: the oldest answers
    };
    for (const Case& c : cases) {
        const TickRecord* tick = history.at(c.frame);
        ASSERT_NE(tick, nullptr) << c.frame;
        EXPECT_EQ(tick->row, c.row) << c.frame;
    }
    history.clear();
    EXPECT_EQ(history.at(1900), nullptr);
    EXPECT_EQ(history.count(), 0);
}

TEST(ApiTickHistory, ARestoredSnapshotHoldsItsRecentTicksAndNothingOlder)
{
    TickHistory playing;
    addTicks(playing, 0, 300);
    TickHistory::Recent recent{};
    playing.keepRecent(recent);
    EXPECT_EQ(recent.count, 300);
    EXPECT_EQ(recent.kept, TickHistory::recentTicks);

    // Elsewhere in the song, then back to the snapshot: ticks 44..299 answer, and the next tick
    // added is tick 300.
    addTicks(playing, 300, 5000);
    playing.restoreRecent(recent);
    EXPECT_EQ(playing.count(), 300);
    EXPECT_EQ(playing.at(0)->row, 300 - TickHistory::recentTicks);
    EXPECT_EQ(playing.at(12345)->row, 123);
    EXPECT_EQ(playing.at(1000000)->row, 299);
    playing.add(tickNumber(300));
    EXPECT_EQ(playing.at(1000000)->row, 300);

    // A snapshot at the song's first frame keeps no tick at all.
    TickHistory fresh;
    fresh.keepRecent(recent);
    playing.restoreRecent(recent);
    EXPECT_EQ(playing.at(0), nullptr);
}

} // namespace
} // namespace tinysong

// The row queue: rows handed out once heard, the oldest giving way when nobody collects them,
// where a seek leaves it, and what a snapshot keeps of it.

#include "api/RowQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace tinysong {
namespace {

// Row r begins at frame r × 100.
void queueRows(RowQueue& queue, int32_t from, int32_t to)
{
    for (int32_t r = from; r < to; ++r) {
        RowEvent& event = queue.append();
        event = RowEvent{};
        event.frame = int64_t(r) * 100;
        event.row = r;
    }
}

std::vector<int32_t> collect(RowQueue& queue, int64_t heardFrame)
{
    std::vector<int32_t> rows;
    RowEvent event{};
    while (queue.next(event, heardFrame))
        rows.push_back(event.row);
    return rows;
}

TEST(ApiRowQueue, HandsOutRowsOnceHeard)
{
    RowQueue queue;
    queueRows(queue, 0, 3);
    EXPECT_EQ(collect(queue, -1), std::vector<int32_t>{}); // the first frame not yet heard
    EXPECT_EQ(collect(queue, 150), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(collect(queue, 150), std::vector<int32_t>{});
    EXPECT_EQ(collect(queue, 200), std::vector<int32_t>{2});
}

TEST(ApiRowQueue, TheOldestRowsGiveWayAndAreCounted)
{
    RowQueue queue(4);
    queueRows(queue, 0, 6);
    EXPECT_EQ(queue.dropped(), 2);
    EXPECT_EQ(collect(queue, 1000), (std::vector<int32_t>{2, 3, 4, 5}));
}

TEST(ApiRowQueue, ASeekKeepsTheRowInProgressAndThoseAfterIt)
{
    struct Case {
        int64_t frame;
        std::vector<int32_t> rows;
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3}}, {150, {1, 2, 3}}, {200, {2, 3}},
        {399, {3}},        {5000, {3}}, // after the last row started: that row is in progress
    };
    for (const Case& c : cases) {
        RowQueue queue(8);
        queueRows(queue, 0, 4);
        EXPECT_EQ(collect(queue, 1000), (std::vector<int32_t>{0, 1, 2, 3}));
        queue.landAt(c.frame);
        EXPECT_EQ(collect(queue, 1000), c.rows) << c.frame;
    }
    // Rows the ring no longer holds cannot come back: the oldest held is the earliest.
    RowQueue small(4);
    queueRows(small, 0, 7);
    EXPECT_EQ(small.dropped(), 3);
    small.landAt(0);
    EXPECT_EQ(small.dropped(), 0);
    EXPECT_EQ(collect(small, 1000), (std::vector<int32_t>{3, 4, 5, 6}));
}

TEST(ApiRowQueue, ARestoredSnapshotQueuesTheRowInProgress)
{
    RowQueue playing;
    queueRows(playing, 0, 5);
    RowQueue::Recent recent{};
    playing.keepRecent(recent);
    EXPECT_EQ(recent.written, 5);

    queueRows(playing, 5, 40);
    playing.restoreRecent(recent);
    queueRows(playing, 5, 7);
    EXPECT_EQ(collect(playing, 1000), (std::vector<int32_t>{4, 5, 6}));

    // Before the first row: nothing is queued.
    RowQueue fresh;
    fresh.keepRecent(recent);
    playing.restoreRecent(recent);
    EXPECT_EQ(collect(playing, 1000), std::vector<int32_t>{});
}

} // namespace
} // namespace tinysong

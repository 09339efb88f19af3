// The seek snapshots' pool: how the interval and the slots follow from the request, the
// budget and the song's length, and which points hold a snapshot.

#include "api/SnapshotPool.h"

#include <gtest/gtest.h>

namespace tinysong {
namespace {

TEST(ApiSnapshotPool, TheBudgetWidensTheIntervalOrTurnsThePoolOff)
{
    struct Case {
        int64_t interval;
        int64_t budget;
        int64_t intervalInForce;
        int64_t capacity;
    };
    // Slots of 100 bytes over a pass of 100,000 frames (its first frame and its end are points).
    const Case cases[] = {
        {2048, 1 << 20, 2048, 49},
        {1, 1 << 20, 2048, 49}, // whole blocks
        {2049, 1 << 20, 4096, 25},
        {2048, 4899, 4096, 25}, // 49 slots do not fit: twice the interval
        {2048, 4900, 2048, 49},
        {2048, 100, 131072, 1}, // only the first point fits
        {2048, 99, 0, 0}, // not even that: off
        {int64_t(1) << 50, 1 << 20, int64_t(1) << 40, 1},
    };
    for (const Case& c : cases) {
        SnapshotPool pool;
        pool.setSlotBytes(100);
        pool.request(c.interval, c.budget);
        EXPECT_TRUE(pool.reserve(100000));
        EXPECT_EQ(pool.interval(), c.intervalInForce) << c.interval << " " << c.budget;
        EXPECT_EQ(pool.capacity(), c.capacity) << c.interval << " " << c.budget;
        EXPECT_EQ(pool.info().bytesPerSnapshot, 100);
    }

    // Turned off, it reserves nothing until asked again.
    SnapshotPool pool;
    pool.setSlotBytes(100);
    pool.turnOff();
    EXPECT_TRUE(pool.reserve(100000));
    EXPECT_EQ(pool.capacity(), 0);
    pool.request(2048, 1 << 20);
    EXPECT_TRUE(pool.reserve(100000));
    EXPECT_EQ(pool.capacity(), 49);
}

TEST(ApiSnapshotPool, KnowsWhichPointsHoldASnapshot)
{
    SnapshotPool pool;
    pool.setSlotBytes(64);
    pool.request(4096, 1 << 20);
    ASSERT_TRUE(pool.reserve(40000)); // points at 0, 4096, ..., 36864
    ASSERT_EQ(pool.capacity(), 10);
    EXPECT_EQ(pool.latestTakenAtOrBefore(40000), -1);
    EXPECT_EQ(pool.firstMissing(), 0);

    // Only whole points of the pass are points; each is missing until taken.
    EXPECT_EQ(pool.missingAt(8192), 2);
    EXPECT_EQ(pool.missingAt(8193), -1);
    EXPECT_EQ(pool.missingAt(40960), -1); // past the pass
    for (int64_t index : {0, 1, 2, 5})
        pool.markTaken(index);
    EXPECT_EQ(pool.missingAt(8192), -1);
    EXPECT_EQ(pool.takenCount(), 4);
    EXPECT_EQ(pool.firstMissing(), 3);
    // The slots lie apart, a slot's size each.
    EXPECT_EQ(pool.slot(5) - pool.slot(2), 3 * 64);

    struct Case {
        int64_t frame;
        int64_t index;
    };
    const Case cases[] = {{0, 0}, {4095, 0}, {4096, 1}, {20479, 2}, {20480, 5}, {1000000, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(pool.latestTakenAtOrBefore(c.frame), c.index) << c.frame;

    pool.discard();
    EXPECT_EQ(pool.takenCount(), 0);
    EXPECT_EQ(pool.latestTakenAtOrBefore(1000000), -1);
    EXPECT_EQ(pool.capacity(), 10); // the slots stay
    EXPECT_EQ(pool.missingAt(0), 0);
}

} // namespace
} // namespace tinysong

/*
 * Checks that OwnedArray starts its elements at zero, and that a move, by construction or by
 * assignment, hands the same element storage to the target and leaves the source empty.
 */
#include "base/OwnedArray.h"
#include "module/PartialStream.h"

#include <gtest/gtest.h>

#include <utility>

namespace tinysong {
namespace {

TEST(OwnedArray, ElementsStartAtZeroAndAMovedFromArrayIsEmpty)
{
    OwnedArray<PartialPoint> points{3};
    ASSERT_EQ(points.size(), 3u);
    for (const PartialPoint& point : points) {
        EXPECT_EQ(point.amplitude, 0.0f);
        EXPECT_EQ(point.frequency, 0.0f);
        EXPECT_EQ(point.phase, 0.0f);
    }
    // A value set before the move shows that the contents travel with the pointer.
    points[2].phase = 1.5f;
    const PartialPoint* elements = points.data();

    OwnedArray<PartialPoint> taken = std::move(points);
    EXPECT_EQ(taken.data(), elements);
    EXPECT_EQ(taken[2].phase, 1.5f);
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(points.begin(), points.end());

    OwnedArray<PartialPoint> none;
    none = std::move(taken);
    EXPECT_EQ(none.size(), 3u);
    EXPECT_TRUE(taken.empty());
    // An array of zero elements holds no storage, so data() is null.
    EXPECT_EQ(OwnedArray<int>{0}.data(), nullptr);
}

} // namespace
} // namespace tinysong

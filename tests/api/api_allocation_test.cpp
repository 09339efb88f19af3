// Rendering, the position and sync queries, seeking forward and the repeat switch allocate
// nothing once a song is loaded: they are fit for an audio callback. (A backward seek renders
// the song again from its start; it takes seconds and is no business of a callback.) Counted by
// replacing the global allocation functions.

#include "ApiSongs.h"

#include "tinysong/tinysong.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using tinysong::testing::allocations;
using tinysong::testing::counting;

namespace tinysong {
namespace {

// Two patterns with notes throughout, a tempo change and the master device.
std::vector<uint8_t> twoPatternSong()
{
    testing::SongSketch sketch;
    sketch.patternCount = 2;
    sketch.orders = {0, 1};
    sketch.masterDevice = true;
    sketch.notesThroughout();
    sketch.command(0, 4, 1, 20, 150);
    return sketch.image();
}

TEST(ApiAllocation, PlaybackAndQueriesAllocateNothing)
{
    const std::vector<uint8_t> image = twoPatternSong();
    Error error;
    std::unique_ptr<Song> song = Song::load(image.data(), image.size(), &error);
    ASSERT_TRUE(song) << error.message;

    float floats[2 * 777];
    int16_t pcm[2 * 333];
    RowEvent row;
    counting = true;
    for (int k = 0; k < 50; ++k) {
        song->render(floats, 777);
        song->render(pcm, 333);
        song->position(3000);
        while (song->nextRow(row, 1000)) {
        }
        song->ended(500);
    }
    song->setRepeat(Repeat::forever);
    song->seek(300000);
    song->setRepeat(Repeat::once);
    song->render(floats, 777);
    counting = false;
    song->seek(3);
    counting = true;
    song->seekToRow(1, 5);
    song->render(floats, 777);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

// With the seek snapshots reserved, playback and seeks take them as they pass their points,
// and restore them, without allocating.
TEST(ApiAllocation, TakingAndRestoringSeekSnapshotsAllocatesNothing)
{
    const std::vector<uint8_t> image = twoPatternSong();
    Error error;
    std::unique_ptr<Song> song = Song::load(image.data(), image.size(), &error);
    ASSERT_TRUE(song) << error.message;
    ASSERT_TRUE(song->setSeekSnapshots(2048, Song::defaultSnapshotBudget).ok());

    float floats[2 * 777];
    counting = true;
    for (int k = 0; k < 30; ++k)
        song->render(floats, 777);
    song->seek(150000);
    song->seek(20000);
    song->seek(100000);
    song->render(floats, 777);
    counting = false;
    EXPECT_GT(song->seekSnapshots().taken, 10);
    EXPECT_EQ(allocations.load(), 0);
}

// A backward seek restarts the song: the reset works out again which filter classes the song
// can reach, from its patterns, and that takes no memory from the heap either (an embedding
// program may seek from its audio thread).
TEST(ApiAllocation, RestartAllocatesNothing)
{
    testing::SongSketch sketch;
    sketch.patternCount = 2;
    sketch.orders = {0, 1};
    sketch.notesThroughout();
    const std::vector<uint8_t> image = sketch.image();
    Error error;
    std::unique_ptr<Song> song = Song::load(image.data(), image.size(), &error);
    ASSERT_TRUE(song) << error.message;

    float floats[2 * 777];
    for (int k = 0; k < 20; ++k) // past the first block, so that the seek starts again
        song->render(floats, 777);
    allocations = 0;
    counting = true;
    song->seek(0);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

} // namespace
} // namespace tinysong

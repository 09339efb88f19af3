// The note cache seen from the interface: its budget, and the output that no budget, no change
// of it in mid-song, no seek and no restored snapshot can change.

#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tinysong {
namespace {

constexpr size_t referenceFrames = 12 * 44100;

std::unique_ptr<Song> builtin(int64_t noteCacheBudget)
{
    Error error;
    std::unique_ptr<Song> song = Song::loadBuiltin(&error);
    EXPECT_TRUE(song != nullptr) << error.message;
    if (song != nullptr) {
        EXPECT_TRUE(song->setNoteCacheBudget(noteCacheBudget).ok());
    }
    return song;
}

// The song's first frames rendered straight through, without the cache.
const std::vector<float>& reference()
{
    static const std::vector<float> frames = [] {
        std::unique_ptr<Song> song = builtin(0);
        std::vector<float> out(2 * referenceFrames);
        EXPECT_EQ(song->render(out.data(), referenceFrames), referenceFrames);
        return out;
    }();
    return frames;
}

bool sameAsReference(Song& song, size_t from, size_t frames)
{
    std::vector<float> out(2 * frames);
    if (song.render(out.data(), frames) != frames)
        return false;
    return std::memcmp(out.data(), reference().data() + 2 * from, sizeof(float) * out.size()) == 0;
}

TEST(NoteCacheBudget, DefaultSetAndRefused)
{
    std::unique_ptr<Song> song = builtin(Song::defaultNoteCacheBudget);
    EXPECT_EQ(song->noteCacheBudget(), Song::defaultNoteCacheBudget);
    EXPECT_EQ(song->setNoteCacheBudget(-1).code, ErrorCode::invalidArgument);
    EXPECT_EQ(song->noteCacheBudget(), Song::defaultNoteCacheBudget) << "a refused budget changes nothing";
    EXPECT_TRUE(song->setNoteCacheBudget(0).ok());
    EXPECT_EQ(song->noteCacheBudget(), 0);
    EXPECT_TRUE(song->setNoteCacheBudget(1000).ok()); // below one slot: kept as set, holds nothing
    EXPECT_EQ(song->noteCacheBudget(), 1000);
}

// The default budget, a budget of a few slots, and budgets changed while the song plays: the
// frames of the song without the cache.
TEST(NoteCacheBudget, NoBudgetChangesTheOutput)
{
    for (const int64_t budget : {Song::defaultNoteCacheBudget, int64_t(8192), int64_t(100000)}) {
        SCOPED_TRACE(budget);
        std::unique_ptr<Song> song = builtin(budget);
        EXPECT_TRUE(sameAsReference(*song, 0, referenceFrames));
    }
    std::unique_ptr<Song> song = builtin(Song::defaultNoteCacheBudget);
    EXPECT_TRUE(sameAsReference(*song, 0, 3 * 44100 + 17));
    ASSERT_TRUE(song->setNoteCacheBudget(0).ok());
    EXPECT_TRUE(sameAsReference(*song, 3 * 44100 + 17, 3 * 44100));
    ASSERT_TRUE(song->setNoteCacheBudget(8192).ok());
    EXPECT_TRUE(sameAsReference(*song, 6 * 44100 + 17, 3 * 44100));
    ASSERT_TRUE(song->setNoteCacheBudget(Song::defaultNoteCacheBudget).ok());
    EXPECT_TRUE(sameAsReference(*song, 9 * 44100 + 17, 3 * 44100 - 17));
}

// Seeks, with and without snapshots (which do not copy the cache), land on the frames of
// continuous playback without it, the cache full or nearly nothing.
TEST(NoteCacheBudget, SeeksAndSnapshotsStayExact)
{
    for (const int64_t budget : {Song::defaultNoteCacheBudget, int64_t(8192)}) {
        for (const bool snapshots : {false, true}) {
            SCOPED_TRACE(::testing::Message() << budget << (snapshots ? " with snapshots" : " without snapshots"));
            std::unique_ptr<Song> song = builtin(budget);
            if (snapshots) {
                ASSERT_TRUE(song->prepareSeeking().ok());
            }
            for (const int64_t target :
                 {int64_t(200000), int64_t(30000), int64_t(401111), int64_t(0), int64_t(16384)}) {
                ASSERT_TRUE(song->seek(target).ok());
                EXPECT_TRUE(sameAsReference(*song, size_t(target), 40000)) << "at " << target;
            }
        }
    }
}

} // namespace
} // namespace tinysong

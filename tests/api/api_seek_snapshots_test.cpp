// Seeking through snapshots: a seek that restores a copy of the song's state and renders on
// from it must hand out exactly the samples of continuous playback, whichever way it came
// (random seeks forward and backward, across snapshot points, in both repeat modes, with the
// master device's echoes and reverb and the pad in play), and the queries that read the time
// line (position, row events) must answer as after a seek that rendered from the start.

#include "ApiSongs.h"

#include "tinysong/tinysong.h"
#include "tinysong/tinysong_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace tinysong {
namespace {

using testing::SongSketch;

constexpr uint8_t tempoCommand = 20;

std::unique_ptr<Song> load(const std::vector<uint8_t>& image)
{
    return testing::loadSong(image);
}

std::unique_ptr<Song> builtin()
{
    Error error;
    std::unique_ptr<Song> song = Song::loadBuiltin(&error);
    EXPECT_TRUE(song != nullptr) << error.message;
    return song;
}

// A short song with the master device, a tempo change and notes throughout, so that every
// snapshot point has echoes, reverb and voices in flight.
std::vector<uint8_t> echoingSong()
{
    SongSketch sketch;
    sketch.patternCount = 2;
    sketch.orders = {0, 1};
    sketch.masterDevice = true;
    sketch.notesThroughout();
    for (int p = 0; p < 2; ++p)
        for (int r = 2; r < 64; r += 8)
            sketch.note(p, r, 3, 48 + r % 12); // channel 3 feeds the first echo and the reverb
    sketch.command(0, 8, 1, tempoCommand, 150);
    sketch.command(1, 20, 1, tempoCommand, 97);
    return sketch.image();
}

// Frames `from`..`from + count` of what the song plays from its first frame, pulled in one go.
std::vector<float> continuous(Song& song, int64_t count)
{
    std::vector<float> frames(size_t(2 * count));
    frames.resize(2 * song.render(frames.data(), size_t(count)));
    return frames;
}

// Seeks to each target and checks the next `piece` frames against the continuous render.
void expectSeeksExact(Song& song, const std::vector<float>& reference, const std::vector<int64_t>& targets,
                      size_t piece)
{
    const int64_t total = int64_t(reference.size() / 2);
    std::vector<float> after(2 * piece);
    for (const int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(song.seek(target).ok());
        ASSERT_EQ(song.frame(), std::min(target, total));
        const size_t n = song.render(after.data(), piece);
        ASSERT_EQ(int64_t(n), std::min<int64_t>(int64_t(piece), total - target));
        ASSERT_EQ(std::memcmp(after.data(), reference.data() + 2 * target, 2 * n * sizeof(float)), 0);
    }
}

std::vector<int64_t> randomTargets(int64_t below, int count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> frame(0, below - 1);
    std::vector<int64_t> targets;
    for (int k = 0; k < count; ++k)
        targets.push_back(frame(random));
    return targets;
}

// The built-in song has the master device, the pad generator's voices, echo and reverb tails;
// random targets over all of it, with snapshots every block so that nearly every seek restores
// one, and with the default spacing.
TEST(ApiSeekSnapshots, RandomSeeksOverTheBuiltInSongAreExact)
{
    auto song = builtin();
    const std::vector<float> reference = continuous(*song, song->lengthFrames() + blockFrames);
    const int64_t total = int64_t(reference.size() / 2);
    ASSERT_TRUE(song->finished());

    for (const int64_t interval : {Song::defaultSnapshotInterval, int64_t(32 * blockFrames)}) {
        SCOPED_TRACE(interval);
        ASSERT_TRUE(song->setSeekSnapshots(interval, Song::defaultSnapshotBudget).ok());
        EXPECT_EQ(song->seekSnapshots().taken, 0);
        // The first seeks take the snapshots as they pass; the later ones restore them.
        std::vector<int64_t> targets = randomTargets(total, 40, uint32_t(interval));
        targets.insert(targets.begin(), {total - 1, 0, interval, interval - 1, 3 * interval + 5, total});
        expectSeeksExact(*song, reference, targets, 2500);
        EXPECT_GT(song->seekSnapshots().taken, song->seekSnapshots().capacity / 2);
    }
}

// Playing forever the passes run into each other: the snapshots of the first pass carry the
// forever mode's counters, seeks into later passes render on from the nearest point, and a
// snapshot restored while another mode was in force would end the song where it repeats.
TEST(ApiSeekSnapshots, RandomSeeksWhilePlayingForeverAreExact)
{
    const std::vector<uint8_t> image = echoingSong();
    auto song = load(image);
    song->setRepeat(Repeat::forever);
    const int64_t length = song->lengthFrames();
    const std::vector<float> reference = continuous(*song, 3 * length + 5000);
    ASSERT_TRUE(song->setSeekSnapshots(blockFrames, Song::defaultSnapshotBudget).ok());
    std::vector<int64_t> targets = randomTargets(2 * length, 40, 7);
    targets.insert(targets.begin(), {length + 3000, length - 1, 0, 2 * length + 17});
    expectSeeksExact(*song, reference, targets, 3000);
    EXPECT_GT(song->seekSnapshots().taken, 0);
}

// A mode switch discards the snapshots: those of the other mode would bring its counters back.
// Playing once again from the start after playing forever must end at the song's end.
TEST(ApiSeekSnapshots, ARepeatSwitchDiscardsTheSnapshots)
{
    const std::vector<uint8_t> image = echoingSong();
    auto once = load(image);
    const std::vector<float> reference = continuous(*once, once->lengthFrames() + blockFrames);
    const int64_t total = int64_t(reference.size() / 2);
    once.reset();

    auto song = load(image);
    song->setRepeat(Repeat::forever);
    ASSERT_TRUE(song->prepareSeeking().ok());
    EXPECT_GT(song->seekSnapshots().taken, 0);
    song->setRepeat(Repeat::once);
    EXPECT_EQ(song->seekSnapshots().taken, 0);
    expectSeeksExact(*song, reference, {total - 100, 5000, total - 3000, 1}, 3000);
    ASSERT_TRUE(song->seek(total - 10).ok());
    float rest[2 * 100];
    EXPECT_EQ(song->render(rest, 100), 10u);
    EXPECT_TRUE(song->finished());
}

// The master effects hear only unmuted channels, and a repeat count has its own counters: a
// snapshot taken under other mutes or another count would bring them back. After a change,
// seeks land where playing from the start with the new settings would be.
TEST(ApiSeekSnapshots, MutesAndRepeatCountsChangeWhatASeekRestores)
{
    const std::vector<uint8_t> image = echoingSong();
    auto plain = load(image);
    const std::vector<float> unmuted = continuous(*plain, plain->lengthFrames());
    auto muted = load(image);
    ASSERT_TRUE(muted->setChannelMuted(3, true).ok());
    const std::vector<float> withMute = continuous(*muted, muted->lengthFrames());
    ASSERT_NE(unmuted, withMute);
    auto twice = load(image);
    twice->setRepeatCount(1);
    const std::vector<float> twoPasses = continuous(*twice, 2 * twice->lengthFrames());
    const int64_t total = int64_t(unmuted.size() / 2);

    auto song = load(image);
    ASSERT_TRUE(song->prepareSeeking().ok());
    ASSERT_GT(song->seekSnapshots().taken, 0);
    ASSERT_TRUE(song->setChannelMuted(3, true).ok());
    EXPECT_LE(song->seekSnapshots().taken, 1); // nothing handed out yet: frame 0 again, muted
    expectSeeksExact(*song, withMute, {total - 5000, 7000, total / 2, 1}, 3000);
    ASSERT_TRUE(song->prepareSeeking().ok());
    expectSeeksExact(*song, withMute, {total / 3, total - 4000, 2}, 3000);
    ASSERT_TRUE(song->setChannelMuted(3, false).ok());
    expectSeeksExact(*song, unmuted, randomTargets(total - 3000, 8, 7), 3000);

    song->setRepeatCount(1);
    EXPECT_EQ(song->seekSnapshots().taken, 0);
    ASSERT_TRUE(song->prepareSeeking().ok());
    expectSeeksExact(*song, twoPasses, randomTargets(2 * total - 3000, 8, 11), 3000);
}

// prepareSeeking takes every snapshot of the first pass and leaves playback where it was, on
// exactly the samples that follow, with the rows still queued.
TEST(ApiSeekSnapshots, PrepareSeekingTakesThemAllAndGoesOnWhereItWas)
{
    auto song = load(echoingSong());
    const std::vector<float> reference = continuous(*song, song->lengthFrames() + blockFrames);
    ASSERT_TRUE(song->setSeekSnapshots(3 * blockFrames, Song::defaultSnapshotBudget).ok());
    ASSERT_TRUE(song->seek(40000).ok());
    std::vector<float> piece(2 * 1234);
    song->render(piece.data(), 1234);
    ASSERT_TRUE(song->prepareSeeking().ok());
    const SeekSnapshots kept = song->seekSnapshots();
    EXPECT_EQ(kept.intervalFrames, 3 * blockFrames);
    EXPECT_EQ(kept.capacity, song->lengthFrames() / kept.intervalFrames + 1);
    EXPECT_EQ(kept.taken, kept.capacity);
    EXPECT_EQ(song->frame(), 41234);
    ASSERT_EQ(song->render(piece.data(), 1234), 1234u);
    EXPECT_EQ(std::memcmp(piece.data(), reference.data() + 2 * 41234, piece.size() * sizeof(float)), 0);
}

// Called in a later pass of a song that repeats, after a switch to once in mid-song: a pass no
// snapshot or new start can give back, yet playback goes on as if nothing had happened.
TEST(ApiSeekSnapshots, PrepareSeekingInALaterSwitchedPassGoesOnExactly)
{
    const std::vector<uint8_t> image = echoingSong();
    const auto play = [&](bool prepare, std::vector<RowEvent>& rows) {
        auto song = load(image);
        song->setRepeat(Repeat::forever);
        std::vector<float> frames = continuous(*song, song->lengthFrames() + 30000);
        song->setRepeat(Repeat::once);
        std::vector<float> piece(2 * 777);
        song->render(piece.data(), 777);
        if (prepare) {
            EXPECT_TRUE(song->prepareSeeking().ok());
            EXPECT_EQ(song->seekSnapshots().taken, song->seekSnapshots().capacity);
        }
        RowEvent row{};
        while (song->nextRow(row, 5000))
            rows.push_back(row);
        frames = continuous(*song, 3 * song->lengthFrames());
        while (song->nextRow(row, 0))
            rows.push_back(row);
        EXPECT_TRUE(song->finished());
        return frames;
    };
    std::vector<RowEvent> expectedRows;
    std::vector<RowEvent> rows;
    const std::vector<float> expected = play(false, expectedRows);
    const std::vector<float> after = play(true, rows);
    EXPECT_TRUE(expected == after);
    ASSERT_EQ(rows.size(), expectedRows.size());
    for (size_t k = 0; k < rows.size(); ++k)
        EXPECT_EQ(rows[k].frame, expectedRows[k].frame);
}

// After a restore the position and the row queue read the snapshot's slice of the time line:
// they answer as after a seek that rendered from the start, latency included.
TEST(ApiSeekSnapshots, PositionAndRowsAfterARestoreAreThoseOfContinuousPlayback)
{
    struct Seen {
        std::vector<Position> positions;
        std::vector<RowEvent> rows;
    };
    // Onto a snapshot point, just after one, and in the middle of a row.
    const int64_t targets[] = {8 * blockFrames, 8 * blockFrames + 1, 50000};
    const int64_t latencies[] = {0, 300, 5000, 20000};
    const auto look = [&](Song& song) {
        std::vector<Seen> seen;
        for (const int64_t target : targets) {
            EXPECT_TRUE(song.seek(target).ok());
            Seen at;
            for (const int64_t latency : latencies)
                at.positions.push_back(song.position(latency));
            float frames[2 * 3000];
            song.render(frames, 3000);
            RowEvent row{};
            while (song.nextRow(row, 0))
                at.rows.push_back(row);
            seen.push_back(at);
        }
        return seen;
    };
    const std::vector<uint8_t> image = echoingSong();
    std::vector<Seen> expected;
    {
        auto plain = load(image);
        plain->setSeekSnapshots(1, 0); // none: every seek back renders from the start
        ASSERT_TRUE(plain->seek(100000).ok());
        expected = look(*plain);
    }
    auto song = load(image);
    ASSERT_TRUE(song->setSeekSnapshots(4 * blockFrames, Song::defaultSnapshotBudget).ok());
    ASSERT_TRUE(song->prepareSeeking().ok());
    ASSERT_TRUE(song->seek(100000).ok());
    const std::vector<Seen> seen = look(*song);
    for (size_t t = 0; t < seen.size(); ++t) {
        SCOPED_TRACE(targets[t]);
        for (size_t k = 0; k < seen[t].positions.size(); ++k) {
            const Position& a = seen[t].positions[k];
            const Position& b = expected[t].positions[k];
            EXPECT_EQ(a.frame, b.frame);
            EXPECT_EQ(a.order, b.order);
            EXPECT_EQ(a.row, b.row);
            EXPECT_EQ(a.tick, b.tick);
            EXPECT_EQ(a.tempo, b.tempo);
            EXPECT_EQ(a.rowPosition, b.rowPosition);
        }
        ASSERT_EQ(seen[t].rows.size(), expected[t].rows.size());
        EXPECT_FALSE(seen[t].rows.empty());
        for (size_t k = 0; k < seen[t].rows.size(); ++k) {
            EXPECT_EQ(seen[t].rows[k].frame, expected[t].rows[k].frame);
            EXPECT_EQ(seen[t].rows[k].row, expected[t].rows[k].row);
            EXPECT_EQ(std::memcmp(seen[t].rows[k].cells, expected[t].rows[k].cells, sizeof seen[t].rows[k].cells), 0);
        }
    }
}

// The budget bounds the memory: a song that needs more at the interval gets a wider one, one
// too small for a single snapshot gets none and seeks as before; bad settings are refused.
// A snapshot copies the changing state, not the master device's 18 MB of lines.
TEST(ApiSeekSnapshots, TheBudgetWidensTheIntervalOrTurnsThemOff)
{
    auto song = load(echoingSong());
    const std::vector<float> reference = continuous(*song, song->lengthFrames() + blockFrames);
    ASSERT_TRUE(song->setSeekSnapshots(blockFrames, Song::defaultSnapshotBudget).ok());
    const int64_t bytes = song->seekSnapshots().bytesPerSnapshot;
    EXPECT_LT(bytes, 1 << 20);
    const int64_t fullCapacity = song->seekSnapshots().capacity;
    ASSERT_GT(fullCapacity, 8);

    ASSERT_TRUE(song->setSeekSnapshots(blockFrames, bytes * (fullCapacity / 3)).ok());
    EXPECT_EQ(song->seekSnapshots().intervalFrames, 4 * blockFrames);
    EXPECT_LE(song->seekSnapshots().capacity * bytes, bytes * (fullCapacity / 3));

    ASSERT_TRUE(song->setSeekSnapshots(blockFrames, bytes - 1).ok());
    EXPECT_EQ(song->seekSnapshots().capacity, 0);
    expectSeeksExact(*song, reference, {60000, 100, 30000}, 2000);
    EXPECT_EQ(song->seekSnapshots().taken, 0);

    EXPECT_EQ(song->setSeekSnapshots(0, 1000).code, ErrorCode::invalidArgument);
    EXPECT_EQ(song->setSeekSnapshots(2048, -1).code, ErrorCode::invalidArgument);
    // An interval that is not whole blocks is rounded up to them.
    ASSERT_TRUE(song->setSeekSnapshots(5000, Song::defaultSnapshotBudget).ok());
    EXPECT_EQ(song->seekSnapshots().intervalFrames, 3 * blockFrames);
}

TEST(ApiSeekSnapshots, TheCInterfaceSetsPreparesAndReports)
{
    const std::vector<uint8_t> image = echoingSong();
    tinysong_error error;
    tinysong_song* song = tinysong_load(image.data(), image.size(), &error);
    ASSERT_NE(song, nullptr) << error.message;
    EXPECT_EQ(tinysong_set_seek_snapshots(song, 0, 10).code, TINYSONG_INVALID_ARGUMENT);
    EXPECT_EQ(
        tinysong_set_seek_snapshots(song, TINYSONG_DEFAULT_SNAPSHOT_INTERVAL, TINYSONG_DEFAULT_SNAPSHOT_BUDGET).code,
        TINYSONG_OK);
    EXPECT_EQ(tinysong_prepare_seeking(song).code, TINYSONG_OK);
    const tinysong_seek_snapshots kept = tinysong_get_seek_snapshots(song);
    EXPECT_EQ(kept.interval_frames, TINYSONG_DEFAULT_SNAPSHOT_INTERVAL);
    EXPECT_GT(kept.bytes_per_snapshot, 0);
    EXPECT_EQ(kept.taken, kept.capacity);
    EXPECT_EQ(tinysong_prepare_seeking(nullptr).code, TINYSONG_INVALID_ARGUMENT);
    EXPECT_EQ(tinysong_get_seek_snapshots(nullptr).capacity, 0);
    tinysong_free(song);
}

} // namespace
} // namespace tinysong

// Several songs in one process: each owns its whole state (the master effects' record
// included), and what they share (filter classes, the pad waveform) is built under a lock and
// only read afterwards. So a song renders the same bits whatever other songs do meanwhile.

#include "ApiSongs.h"

#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tinysong {
namespace {

using testing::SongSketch;

// Long enough for the built-in song's echoes and reverb to carry sound from piece to piece.
constexpr size_t framesCompared = 10 * 44100;

// The built-in song runs the master effects and the pad generator's sample.
std::unique_ptr<Song> loadBuiltin()
{
    Error error;
    std::unique_ptr<Song> song = Song::loadBuiltin(&error);
    EXPECT_TRUE(song != nullptr) << error.message;
    return song;
}

// A small song of its own through the master effects, at another tempo and with other notes.
// Transposed far up, its notes reach filter classes that no other song here needs, so its
// first load builds them.
std::vector<uint8_t> sketchImage(int transpose = 0)
{
    SongSketch sketch;
    sketch.patternCount = 2;
    sketch.orders = {0, 1};
    sketch.tempo = 141;
    sketch.masterDevice = true;
    sketch.notesThroughout();
    for (PatternCell& cell : sketch.cells)
        if (cell.note != noteNone)
            cell.note = uint8_t(cell.note + transpose);
    return sketch.image();
}

std::unique_ptr<Song> load(const std::vector<uint8_t>& image)
{
    Error error;
    std::unique_ptr<Song> song = Song::load(image.data(), image.size(), &error);
    EXPECT_TRUE(song != nullptr) << error.message;
    return song;
}

// The first `frames` frames (fewer if the song ends), pulled in one go.
std::vector<float> renderAlone(Song& song, size_t frames)
{
    std::vector<float> out(2 * frames);
    out.resize(2 * song.render(out.data(), frames));
    return out;
}

// Pulls from every song in turn, each piece of another odd size, until each has `frames`
// frames or has ended.
std::vector<std::vector<float>> renderInTurns(const std::vector<Song*>& songs, size_t frames)
{
    static constexpr size_t pieceSizes[] = {1, 777, 2048, 4097, 13, 3001, 2047, 50000};
    std::vector<std::vector<float>> out(songs.size());
    std::vector<bool> ended(songs.size(), false);
    size_t turn = 0;
    while (std::find(ended.begin(), ended.end(), false) != ended.end()) {
        for (size_t s = 0; s < songs.size(); ++s, ++turn) {
            if (ended[s])
                continue;
            const size_t want = std::min(pieceSizes[turn % std::size(pieceSizes)], frames - out[s].size() / 2);
            const size_t at = out[s].size();
            out[s].resize(at + 2 * want);
            const size_t got = songs[s]->render(out[s].data() + at, want);
            out[s].resize(at + 2 * got);
            ended[s] = got < want || out[s].size() / 2 == frames;
        }
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(SeveralSongs, SongsRenderedInTurnsGiveTheBitsOfEachRenderedAlone)
{
    const std::vector<uint8_t> image = sketchImage();
    std::vector<float> builtinAlone;
    std::vector<float> sketchAlone;
    {
        auto builtin = loadBuiltin();
        auto sketch = load(image);
        ASSERT_TRUE(builtin && sketch);
        builtinAlone = renderAlone(*builtin, framesCompared);
        sketchAlone = renderAlone(*sketch, framesCompared);
    }
    ASSERT_EQ(builtinAlone.size(), 2 * framesCompared);
    ASSERT_GT(sketchAlone.size(), 2 * 44100u);

    // Two different songs, and two copies of the same song, all alive at once.
    auto builtin = loadBuiltin();
    auto sketch = load(image);
    auto secondBuiltin = loadBuiltin();
    ASSERT_TRUE(builtin && sketch && secondBuiltin);
    const auto inTurns = renderInTurns({builtin.get(), sketch.get(), secondBuiltin.get()}, framesCompared);
    EXPECT_TRUE(sameBits(inTurns[0], builtinAlone));
    EXPECT_TRUE(sameBits(inTurns[1], sketchAlone));
    EXPECT_TRUE(sameBits(inTurns[2], builtinAlone));

    // A seek on one (a reset of its devices) leaves the other's sound alone.
    builtin->seek(0);
    secondBuiltin->seek(0);
    const auto again = renderInTurns({secondBuiltin.get(), builtin.get()}, framesCompared);
    EXPECT_TRUE(sameBits(again[0], builtinAlone));
    EXPECT_TRUE(sameBits(again[1], builtinAlone));
}

// One song renders on a thread of its own while two other threads load (building the filter
// classes and the pad waveform they need, under their locks), render and drop other songs.
TEST(SeveralSongs, ASongRenderingOnAnotherThreadIsNotDisturbedByLoads)
{
    std::vector<float> alone;
    {
        auto builtin = loadBuiltin();
        ASSERT_TRUE(builtin);
        alone = renderAlone(*builtin, framesCompared);
    }

    auto rendered = loadBuiltin();
    ASSERT_TRUE(rendered);
    std::vector<float> onThread(2 * framesCompared);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        size_t at = 0;
        while (at < framesCompared) {
            const size_t piece = std::min<size_t>(1031, framesCompared - at);
            at += rendered->render(onThread.data() + 2 * at, piece);
        }
        done = true;
    });
    const std::vector<uint8_t> image = sketchImage(50);
    auto loadWhileRendering = [&](int first) {
        int loads = 0;
        while (!done || loads < 2) {
            auto other = ((first + loads) % 2 == 0) ? loadBuiltin() : load(image);
            if (other == nullptr)
                break; // the load has said why; the threads still have to be joined
            renderAlone(*other, 4096);
            ++loads;
        }
        return loads;
    };
    int otherLoads = 0;
    std::thread loader([&] { otherLoads = loadWhileRendering(1); });
    const int loads = loadWhileRendering(0);
    loader.join();
    renderer.join();
    EXPECT_GE(loads, 2);
    EXPECT_GE(otherLoads, 2);
    EXPECT_TRUE(sameBits(onThread, alone));
}

} // namespace
} // namespace tinysong

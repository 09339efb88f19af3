// What embedders rely on beyond playing a song: a repeat count, muting channels, per-channel
// levels, the song's facts as values and loading from a file.

#include "ApiSongs.h"
#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tinysong {
namespace {

using testing::SongSketch;

std::unique_ptr<Song> loadSketch(const SongSketch& sketch)
{
    const std::vector<uint8_t> image = sketch.image();
    Error error;
    std::unique_ptr<Song> song = Song::load(image.data(), image.size(), &error);
    EXPECT_TRUE(error.ok()) << error.message;
    return song;
}

// Two short patterns at the highest tempo and speed 1: 128 rows of 432 frames.
SongSketch shortSong()
{
    SongSketch sketch;
    sketch.patternCount = 2;
    sketch.orders = {0, 1};
    sketch.speed = 1;
    sketch.tempo = 255;
    sketch.notesThroughout();
    return sketch;
}

std::vector<float> renderAll(Song& song, size_t piece, size_t limit = size_t(1) << 24)
{
    std::vector<float> out;
    std::vector<float> buffer(2 * piece);
    while (out.size() < 2 * limit) {
        const size_t got = song.render(buffer.data(), piece);
        if (got == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * std::ptrdiff_t(got));
    }
    return out;
}

TEST(RepeatCount, PlaysTheGivenPassesAsForeverDoesThenEnds)
{
    const SongSketch sketch = shortSong();
    std::unique_ptr<Song> counted = loadSketch(sketch);
    ASSERT_NE(counted, nullptr);
    const int64_t length = counted->lengthFrames();
    counted->setRepeatCount(2);
    EXPECT_EQ(counted->repeatCount(), 2);
    EXPECT_EQ(counted->repeat(), Repeat::once);
    const std::vector<float> passes = renderAll(*counted, 1000);
    const int64_t total = int64_t(passes.size() / 2);
    ASSERT_TRUE(counted->finished());
    EXPECT_EQ(counted->lengthFrames(), length) << "the length stays that of one pass";
    // The song ends exactly where the third pass ends, in the block it ends in.
    EXPECT_GT(total, 3 * length);
    EXPECT_LE(total - 3 * length, Song::blockFrames);
    EXPECT_TRUE(counted->ended(total - 3 * length));
    EXPECT_FALSE(counted->ended(total - 3 * length + 1));

    // Up to its end the song is what playing forever gives, bit for bit.
    counted.reset();
    std::unique_ptr<Song> forever = loadSketch(sketch);
    forever->setRepeat(Repeat::forever);
    EXPECT_EQ(forever->repeatCount(), -1);
    const std::vector<float> endless = renderAll(*forever, 777, size_t(total));
    ASSERT_GE(endless.size(), size_t(6 * length));
    EXPECT_TRUE(std::equal(passes.begin(), passes.begin() + 6 * length, endless.begin()));

    // A seek back starts counting again from the start: the same frames once more.
    forever->setRepeatCount(2);
    ASSERT_TRUE(forever->seek(0).ok());
    EXPECT_EQ(renderAll(*forever, 4096), passes);
}

TEST(RepeatCount, ZeroIsOnceAndBelowMinusOneIsForever)
{
    std::unique_ptr<Song> song = loadSketch(shortSong());
    song->setRepeatCount(-7);
    EXPECT_EQ(song->repeatCount(), -1);
    EXPECT_EQ(song->repeat(), Repeat::forever);
    song->setRepeatCount(0);
    EXPECT_EQ(song->repeat(), Repeat::once);
    const std::vector<float> once = renderAll(*song, 512);
    EXPECT_LE(int64_t(once.size() / 2) - song->lengthFrames(), Song::blockFrames);
    // A count that repeats refuses far seeks as forever does.
    song->setRepeatCount(1000000);
    EXPECT_EQ(song->seek(Song::seekRenderLimit * 2).code, ErrorCode::invalidArgument);
}

// Channel 0 and channel 1 both play; the reference has only channel 0's notes.
SongSketch twoChannels(bool masterDevice, bool withSecond)
{
    SongSketch sketch = shortSong();
    sketch.masterDevice = masterDevice;
    for (int p = 0; p < sketch.patternCount; ++p)
        for (int r = 2; r < 64; r += 4)
            if (withSecond)
                sketch.note(p, r, 1, 60 - r / 4);
    return sketch;
}

TEST(Mute, SilencesTheChannelFromTheNextBlockAndItPlaysOnUnheard)
{
    for (const bool master : {false, true}) {
        SCOPED_TRACE(master ? "master device" : "summed by the renderer");
        std::unique_ptr<Song> reference = loadSketch(twoChannels(master, false));
        const std::vector<float> alone = renderAll(*reference, 2048);
        reference.reset();
        std::unique_ptr<Song> full = loadSketch(twoChannels(master, true));
        const std::vector<float> both = renderAll(*full, 2048);
        full.reset();
        ASSERT_NE(alone, both);

        // Muted before anything was handed out: from the first frame on, as if channel 1 had
        // no notes at all (its fading voices included).
        std::unique_ptr<Song> song = loadSketch(twoChannels(master, true));
        ASSERT_TRUE(song->setChannelMuted(1, true).ok());
        EXPECT_TRUE(song->channelMuted(1));
        EXPECT_EQ(renderAll(*song, 1000), alone);

        if (master)
            continue; // the master device's echoes carry the channel's past: no simple reference
        // Muted and unmuted in the middle of blocks: each change starts at the next block.
        ASSERT_TRUE(song->seek(0).ok());
        ASSERT_TRUE(song->setChannelMuted(1, false).ok());
        std::vector<float> out(2 * 3000);
        ASSERT_EQ(song->render(out.data(), 3000), 3000u);
        ASSERT_TRUE(song->setChannelMuted(1, true).ok());
        out.resize(2 * 9000);
        ASSERT_EQ(song->render(out.data() + 2 * 3000, 6000), 6000u);
        ASSERT_TRUE(song->setChannelMuted(1, false).ok());
        std::vector<float> rest = renderAll(*song, 999);
        out.resize(2 * 9000);
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(out.size(), both.size());
        for (size_t k = 0; k < out.size(); ++k) {
            const size_t frame = k / 2;
            const bool muted = frame >= 4096 && frame < 10240;
            ASSERT_EQ(out[k], muted ? alone[k] : both[k]) << "frame " << frame;
        }
    }
}

TEST(Mute, RefusesChannelsOutsideThePatternChannels)
{
    std::unique_ptr<Song> song = loadSketch(shortSong());
    EXPECT_EQ(song->setChannelMuted(32, true).code, ErrorCode::invalidArgument);
    EXPECT_EQ(song->setChannelMuted(-1, true).code, ErrorCode::invalidArgument);
    EXPECT_FALSE(song->channelMuted(32));
    EXPECT_FALSE(song->channelMuted(-1));
}

TEST(Levels, ArePeaksOfTheChannelBeforeTheMasterGain)
{
    // One channel, no master device: each output sample is the channel's sample times the
    // master gain, so the output's peak over a render call is the channel's level times it.
    std::unique_ptr<Song> song = loadSketch(shortSong());
    ChannelLevels levels = song->channelLevels();
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(levels.left[c] + levels.right[c], 0.0f) << "nothing handed out yet";
    std::vector<float> first(2 * 2048);
    ASSERT_EQ(song->render(first.data(), 2048), 2048u);
    levels = song->channelLevels();
    EXPECT_GT(levels.left[0], 0.0f) << "the first question already has the levels of what was handed out";
    std::vector<float> buffer(2 * 640);
    double gain = 0.0;
    for (int piece = 0; piece < 30; ++piece) {
        // Pieces of whole 64-frame segments: the levels cover exactly these frames.
        ASSERT_EQ(song->frame() % 64, 0);
        ASSERT_EQ(song->render(buffer.data(), 640), 640u);
        levels = song->channelLevels();
        for (int c = 1; c < 32; ++c)
            ASSERT_EQ(levels.left[c] + levels.right[c], 0.0f);
        float peak[2] = {0.0f, 0.0f};
        for (size_t k = 0; k < buffer.size(); ++k)
            peak[k % 2] = std::max(peak[k % 2], std::fabs(buffer[k]));
        const float level[2] = {levels.left[0], levels.right[0]};
        for (int side = 0; side < 2; ++side) {
            ASSERT_GT(level[side], 0.0f);
            const double ratio = double(peak[side]) / double(level[side]);
            if (gain == 0.0)
                gain = ratio;
            ASSERT_NEAR(ratio, gain, gain * 1e-6) << "piece " << piece;
        }
    }

    // prepareSeeking renders the song through and puts it back: the levels of the frames handed
    // out last are put back too.
    const ChannelLevels before = song->channelLevels();
    ASSERT_TRUE(song->prepareSeeking().ok());
    EXPECT_EQ(song->channelLevels().left[0], before.left[0]);
    song->render(buffer.data(), 640);
    EXPECT_GT(song->channelLevels().left[0], 0.0f);

    ASSERT_TRUE(song->setChannelMuted(0, true).ok());
    EXPECT_EQ(song->channelLevels().left[0], 0.0f) << "a muted channel reads 0 from the moment it is muted";
    song->render(buffer.data(), 640);
    song->render(buffer.data(), 640);
    song->render(buffer.data(), 640);
    song->render(buffer.data(), 640);
    EXPECT_EQ(song->channelLevels().left[0], 0.0f) << "a muted channel reads 0";
    ASSERT_TRUE(song->seek(100).ok());
    EXPECT_EQ(song->channelLevels().left[0], 0.0f);
}

TEST(SongFacts, AreTheImagesOwn)
{
    SongSketch sketch;
    sketch.speed = 1;
    sketch.tempo = 255;
    sketch.patternCount = 4;
    sketch.orders = {0, 1, 254, 3}; // pattern 2 holds nothing and is skipped
    for (const int pattern : {0, 1, 3})
        sketch.note(pattern, 0, 0, 48);
    sketch.channelSettings.fill(255);
    sketch.channelSettings[0] = 0;
    sketch.channelSettings[3] = 8;
    sketch.channelSettings[5] = 0x81; // present but disabled
    std::unique_ptr<Song> song = loadSketch(sketch);
    const SongInfo info = song->info();
    EXPECT_EQ(info.orderCount, 4);
    EXPECT_EQ(info.patternCount, 3);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.channelMask, 0b1001u);
    EXPECT_EQ(info.songMutedChannels, 0u);
    EXPECT_EQ(info.instrumentCount, 1);
    EXPECT_TRUE(info.customImage);
    EXPECT_FALSE(info.masterDevice);
    EXPECT_EQ(info.initialSpeed, 1);
    EXPECT_EQ(info.initialTempo, 255);
    EXPECT_EQ(info.lengthFrames, song->lengthFrames());
}

class LoadFile : public ::testing::Test {
protected:
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tinysong-loadfile-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = folder / name;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

TEST_F(LoadFile, LoadsAsTheBytesDo)
{
    const std::vector<uint8_t> image = shortSong().image();
    const std::filesystem::path path = write("song.bin", image);
    std::vector<float> fromBytes;
    {
        std::unique_ptr<Song> song = Song::load(image.data(), image.size());
        fromBytes = renderAll(*song, 2048);
    }
    Error error;
    std::unique_ptr<Song> song = Song::loadFile(path.c_str(), &error);
    ASSERT_NE(song, nullptr) << error.message;
    EXPECT_EQ(renderAll(*song, 2048), fromBytes);
}

TEST_F(LoadFile, RefusesWhatIsNoReadableImageFile)
{
    const std::filesystem::path huge = folder / "huge.bin";
    {
        std::ofstream(huge, std::ios::binary);
    }
    std::filesystem::resize_file(huge, (uintmax_t(64) << 20) + 1); // sparse: no disk taken
    struct Case {
        std::string path;
        ErrorCode code;
    } const cases[] = {
        {(folder / "missing.bin").string(), ErrorCode::fileError},
        {(folder / "missing" / "song.bin").string(), ErrorCode::fileError},
        {folder.string(), ErrorCode::fileError},
        {huge.string(), ErrorCode::tooLarge},
        {write("empty.bin", {}).string(), ErrorCode::loadFailed},
        {write("garbage.bin", {1, 2, 3, 4}).string(), ErrorCode::loadFailed},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_EQ(Song::loadFile(c.path.c_str(), &error), nullptr) << c.path;
        EXPECT_EQ(error.code, c.code) << c.path;
        EXPECT_STRNE(error.message, "") << c.path;
    }
    Error error;
    EXPECT_EQ(Song::loadFile(nullptr, &error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::invalidArgument);
}

} // namespace
} // namespace tinysong

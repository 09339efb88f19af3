// The built-in song: the image compiled into the player is exactly what the packer makes of
// the song's committed source (song/tinysong.s3m with song/pack.toml), every instrument the
// song plays has its sound after the load, and the song plays to its end by itself, with the
// mix leaving the master limiter alone.

#include "data/BuiltinSong.h"
#include "devices/Device.h"
#include "mix/BlockRenderer.h"
#include "module/Instrument.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#if TINYSONG_SONG_PACKED
#include "FileIo.h"
#include "ImageAssembler.h"
#include "PackConfig.h"
#include "S3mReader.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace tinysong {
namespace {

// One Player for the whole test program, as in the player itself: it is several megabytes,
// and what the load allocates hangs from it until the process ends.
Player songPlayer;

Player& loadedSong()
{
    static const bool loaded = [] {
        initPlayer(songPlayer);
        return loadModule(songPlayer, builtinSong, builtinSongSize);
    }();
    EXPECT_TRUE(loaded) << "the built-in song does not load";
    return songPlayer;
}

// Instrument numbers that some cell of the loaded patterns names.
std::set<int> playedInstruments(const Player& player)
{
    std::set<int> used;
    for (const PatternCell& cell : player.patterns)
        if (cell.instrument != 0)
            used.insert(cell.instrument);
    return used;
}

TEST(BuiltinSong, IsTheSongSourcePackedByteForByte)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song is compiled in";
#else
    using namespace pack;
    const std::string dir = TINYSONG_SONG_SOURCE_DIR;
    Diagnostics diagnostics;
    S3mSong song = readS3m(readWholeFile(dir + "/tinysong.s3m", s3mMaxFileSize), diagnostics);
    PackResult result = packSong(song, loadPackConfig(dir + "/pack.toml"), diagnostics);

    ASSERT_EQ(result.image.size(), size_t(builtinSongSize));
    const auto mismatch = std::mismatch(result.image.begin(), result.image.end(), builtinSong);
    EXPECT_TRUE(mismatch.first == result.image.end())
        << "first difference at byte " << (mismatch.first - result.image.begin());
    // The song keeps to what the player acts on: the packer drops nothing from it.
    std::string warnings;
    for (const std::string& warning : diagnostics.warnings)
        warnings += "\n  " + warning;
    EXPECT_TRUE(diagnostics.warnings.empty()) << "packing the song warns:" << warnings;
#endif
}

TEST(BuiltinSong, EveryInstrumentItPlaysHasItsSound)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song has no instruments";
#endif
    Player& player = loadedSong();
    const std::set<int> used = playedInstruments(player);
    ASSERT_FALSE(used.empty());
    std::set<int> encodings;
    for (int number : used) {
        SCOPED_TRACE("instrument " + std::to_string(number));
        ASSERT_GE(number, 1);
        ASSERT_LE(number, int(player.header.instrumentCount()));
        const Instrument& instrument = player.instruments[number];
        const int type = instrument.header.type();
        ASSERT_TRUE(type == instrumentSample || type == instrumentGenerated) << "type " << type;
        ASSERT_NE(instrument.decodedFrames, nullptr);
        ASSERT_NE(instrument.leftPlane, nullptr);
        ASSERT_GT(instrument.header.length(), 0);
        // sample data that decoded to silence would pass the checks above
        float peak = 0.0f;
        for (int32_t i = 0; i < instrument.header.length(); ++i)
            peak = std::max({peak, std::fabs(instrument.decodedFrames[i].left),
                             std::fabs(instrument.decodedFrames[i].right)});
        EXPECT_GT(peak, 0.01f);
        encodings.insert(type == instrumentGenerated ? 9 : instrument.header.pack());
    }
    // It shows every kind of sound the player has: delta PCM, IMA ADPCM, partial streams and
    // the pad generator in slot 12, whose chords go through the master device.
    EXPECT_TRUE(encodings.count(packDeltaPcm));
    EXPECT_TRUE(encodings.count(packImaAdpcm));
    EXPECT_TRUE(encodings.count(packPartialStream));
    EXPECT_TRUE(used.count(12));
    EXPECT_EQ(player.instruments[12].header.type(), instrumentGenerated);
    ASSERT_NE(player.masterDevice, nullptr);
    EXPECT_NE(player.masterDevice->entries.process, nullptr);
}

TEST(BuiltinSong, PlaysToItsEndByItself)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song is silent";
#endif
    Player& player = loadedSong();
    resetPlayer(player);
    player.running = 1;
    player.repeatCount = 0;

    // The output's largest level: the limiter and clip hold the mix within [-1, 1], then
    // the master gain scales it; the song's global volume never rises above its start.
    const double fullScale = (player.header.bytes[51] & 0x7F) / 127.0 * (player.header.bytes[48] * 0.0078125);
    const float nearFull = float(0.98 * fullScale);
    std::vector<StereoFrame> block(blockFrames);
    const int64_t limitBlocks = int64_t(240) * 44100 / blockFrames; // four minutes at most
    int64_t blocks = 0;
    int64_t loudSamples = 0;
    float lastBlockPeak = 0.0f;
    while (!player.songEnded && blocks < limitBlocks) {
        renderBlock(player, block.data());
        ++blocks;
        lastBlockPeak = 0.0f;
        for (const StereoFrame& frame : block) {
            const float peak = std::max(std::fabs(frame.left), std::fabs(frame.right));
            lastBlockPeak = std::max(lastBlockPeak, peak);
            loudSamples += peak >= nearFull;
        }
    }
    ASSERT_TRUE(player.songEnded) << "still playing after four minutes";
    const double seconds = double(blocks * blockFrames) / 44100.0;
    EXPECT_GE(seconds, 120.0);
    EXPECT_LE(seconds, 180.0);
    // The ending fades out: the song does not stop in the middle of a sound.
    EXPECT_LT(lastBlockPeak, 0.02 * fullScale);
    // A balanced mix: the output comes near full scale (where the limiter acts) in at most a
    // handful of frames.
    EXPECT_LT(double(loudSamples) / double(blocks * blockFrames), 1e-4) << loudSamples << " frames";
}

} // namespace
} // namespace tinysong

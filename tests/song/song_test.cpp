// The built-in song: the image compiled into the player is exactly what the packer makes of
// the song's committed source (song/tinysong.s3m with song/pack.toml), every instrument the
// song plays has its sound after the load, and the song plays to its end by itself, mastered:
// at the loudness of music released today, true peaks below -1 dBFS, the clip shaving only
// single transients, the limiter at rest but for the loudest moments, the break quieter than
// the main part and no stretch near silence.

#include "base/Device.h"
#include "base/Instrument.h"
#include "data/BuiltinSong.h"
#include "devices/MasterEffects.h"
#include "mix/BlockRenderer.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#if TINYSONG_SONG_PACKED
#include "FileIo.h"
#include "ImageAssembler.h"
#include "PackConfig.h"
#include "S3mReader.h"
#endif

#include "LoudnessMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
        if (!loadModule(songPlayer, builtinSong, builtinSongSize))
            return false;
        prepareFilterBankForSong(songPlayer);
        return true;
    }();
    EXPECT_TRUE(loaded) << "the built-in song does not load";
    return songPlayer;
}

// Instrument numbers that some cell of the loaded patterns names.
std::set<int> playedInstruments(const Player& player)
{
    std::set<int> used;
    for (int i = 0; i < player.storedPatternRows * patternChannelCount; ++i)
        if (player.patterns[i].instrument != 0)
            used.insert(player.patterns[i].instrument);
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
            peak = std::max(
                {peak, std::fabs(instrument.decodedFrames[i].left), std::fabs(instrument.decodedFrames[i].right)});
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

// What one play of the song gave: its output, measured, and what the master device's limiter
// and clip did on the way.
struct SongPlay {
    bool ended = false;
    int64_t blocks = 0;
    double fullScale = 0.0; // the output level of the device's clip at the song's global volume
    float lastBlockPeak = 0.0f;
    int64_t limitedBlocks = 0; // blocks in which the limiter pulled the gain below 1
    int64_t clippedSamples = 0;
    int64_t longestClipRun = 0; // in frames
    std::vector<size_t> partStarts; // the frame at which each part begins (parts end at the seams)
    test::LoudnessMeter meter;

    double seconds() const { return double(blocks * blockFrames) / 44100.0; }
    double partLoudness(size_t part) const
    {
        const size_t end = part + 1 < partStarts.size() ? partStarts[part + 1] : meter.frames();
        return meter.integratedLoudness(partStarts[part], end);
    }
};

// The master device's process entry, watched: it runs the device one frame at a time, so that
// the limiter's envelope can be read after every frame (the gain drops below 1 while the
// envelope is above 1), and counts the samples the clip holds at full scale. The device
// carries its state from call to call, so the frames come out as they do in one call.
struct MasterWatch {
    void (*process)(VoiceBlock*, StereoFrame*, StereoFrame* const*, int32_t) = nullptr;
    bool limited = false;
    int64_t clippedSamples = 0;
    int64_t clipRun = 0;
    int64_t longestClipRun = 0;
};
MasterWatch masterWatch;

void watchedProcess(VoiceBlock* block, StereoFrame* out, StereoFrame* const* channelBuffers, int32_t n)
{
    StereoFrame* frameBuffers[patternChannelCount];
    for (int32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < patternChannelCount; ++ch)
            frameBuffers[ch] = channelBuffers[ch] != nullptr ? channelBuffers[ch] + i : nullptr;
        masterWatch.process(block, out + i, frameBuffers, 1);
        masterWatch.limited |= masterEffectsOf(*block->player->masterDevice)->limiter().limiterEnvelope() > 1.0f;
        const int clipped = (std::fabs(out[i].left) >= 1.0f) + (std::fabs(out[i].right) >= 1.0f);
        masterWatch.clippedSamples += clipped;
        masterWatch.clipRun = clipped > 0 ? masterWatch.clipRun + 1 : 0;
        masterWatch.longestClipRun = std::max(masterWatch.longestClipRun, masterWatch.clipRun);
    }
}

// The song's part at its current order: parts are separated by skip markers (+++).
size_t partAt(const Player& player)
{
    return size_t(std::count(player.orders, player.orders + player.order, uint8_t(254)));
}

const SongPlay& songPlay()
{
    static const SongPlay play = [] {
        SongPlay result;
        Player& player = loadedSong();
        resetPlayer(player);
        player.running = 1;
        player.repeatCount = 0;
        masterWatch = MasterWatch{};
        masterWatch.process = player.masterDevice->entries.process;
        player.masterDevice->entries.process = watchedProcess;
        // The limiter and clip hold the device's output within [-1, 1], then the master gain
        // scales it; the song's global volume never rises above its start.
        result.fullScale = (player.header.bytes[51] & 0x7F) / 127.0 * (player.header.bytes[48] * 0.0078125);
        std::vector<StereoFrame> block(blockFrames);
        const int64_t limitBlocks = int64_t(240) * 44100 / blockFrames; // four minutes at most
        result.partStarts.push_back(0);
        while (!player.songEnded && result.blocks < limitBlocks) {
            masterWatch.limited = false;
            renderBlock(player, block.data());
            result.limitedBlocks += masterWatch.limited;
            while (partAt(player) >= result.partStarts.size())
                result.partStarts.push_back(size_t(result.blocks * blockFrames));
            ++result.blocks;
            result.meter.add(block.data(), block.size());
            result.lastBlockPeak = 0.0f;
            for (const StereoFrame& frame : block)
                result.lastBlockPeak = std::max({result.lastBlockPeak, std::fabs(frame.left), std::fabs(frame.right)});
        }
        player.masterDevice->entries.process = masterWatch.process;
        result.ended = player.songEnded != 0;
        result.clippedSamples = masterWatch.clippedSamples;
        result.longestClipRun = masterWatch.longestClipRun;
        std::printf("[ song     ] %.2f s, %.2f LUFS, true peak %.2f dBTP, loudness range %.2f LU; limiter in %lld of "
                    "%lld blocks; %lld samples clipped, the longest run %lld frames\n",
                    result.seconds(), result.meter.integratedLoudness(), result.meter.truePeak(),
                    result.meter.loudnessRange(), (long long)result.limitedBlocks, (long long)result.blocks,
                    (long long)result.clippedSamples, (long long)result.longestClipRun);
        for (size_t part = 0; part < result.partStarts.size(); ++part)
            std::printf("[ song     ] part %zu from %.2f s: %.2f LUFS\n", part,
                        double(result.partStarts[part]) / 44100.0, result.partLoudness(part));
        return result;
    }();
    return play;
}

TEST(BuiltinSong, PlaysToItsEndByItself)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song is silent";
#endif
    const SongPlay& play = songPlay();
    ASSERT_TRUE(play.ended) << "still playing after four minutes";
    EXPECT_GE(play.seconds(), 120.0);
    EXPECT_LE(play.seconds(), 180.0);
    // The ending fades out: the song does not stop in the middle of a sound.
    EXPECT_LT(play.lastBlockPeak, 0.02 * play.fullScale);
}

// Music released today: -16 to -13 LUFS integrated, and true peaks at -1 dBFS at most, so that
// a lossy encoder or a converter has room.
TEST(BuiltinSong, IsMasteredToTheLoudnessOfMusicToday)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song is silent";
#endif
    const SongPlay& play = songPlay();
    EXPECT_GE(play.meter.integratedLoudness(), -16.0);
    EXPECT_LE(play.meter.integratedLoudness(), -13.0);
    EXPECT_LE(play.meter.truePeak(), -1.0);
    // Mastering louder keeps the song's dynamics: quiet intro and break, loud choruses.
    EXPECT_GE(play.meter.loudnessRange(), 4.0);
    EXPECT_LE(play.meter.loudnessRange(), 10.0);
}

// The master device's clip takes the tops off single transients, never a run of them (a run of
// half a millisecond would be heard as a crackle), and its limiter, which needs peaks above
// full scale for milliseconds before it acts, does so only at the loudest moments.
TEST(BuiltinSong, ClipsOnlyTransientsAndLimitsOnlyTheLoudestMoments)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song is silent";
#endif
    const SongPlay& play = songPlay();
    EXPECT_LE(play.longestClipRun, 22);
    EXPECT_LE(double(play.clippedSamples), 1e-4 * double(2 * play.blocks * blockFrames)) << play.clippedSamples;
    EXPECT_LE(double(play.limitedBlocks), 0.05 * double(play.blocks)) << play.limitedBlocks << " blocks";
}

// The parts between the seams: intro, build, main part, break, main part again, ending. The
// break keeps its place in the song's shape, well below both main parts.
TEST(BuiltinSong, BreakStaysQuieterThanTheMainPart)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song is silent";
#endif
    const SongPlay& play = songPlay();
    ASSERT_EQ(play.partStarts.size(), 6u);
    const double breakLoudness = play.partLoudness(3);
    EXPECT_LE(breakLoudness, play.partLoudness(2) - 3.0);
    EXPECT_LE(breakLoudness, play.partLoudness(4) - 3.0);
}

// From the first three seconds to the final fade (the last four), no three seconds fall near
// silence: a part muted by a stray global volume or a lost pattern would.
TEST(BuiltinSong, HasNoNearSilentStretch)
{
#if !TINYSONG_SONG_PACKED
    GTEST_SKIP() << "built without tinysong-pack: the placeholder song is silent";
#endif
    const SongPlay& play = songPlay();
    const std::vector<double> shortTerm = play.meter.shortTermLoudness();
    const size_t fadeStart = play.meter.frames() - 4 * 44100;
    size_t checked = 0;
    for (size_t j = 0; j < shortTerm.size(); ++j) {
        const size_t end = (j + test::LoudnessMeter::shortTermSubBlocks) * test::LoudnessMeter::subBlockFrames;
        if (end > fadeStart)
            break;
        EXPECT_GE(shortTerm[j], -40.0) << "the three seconds up to " << double(end) / 44100.0 << " s";
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

} // namespace
} // namespace tinysong

// Packs the S3M songs that others wrote (shared/modules) and checks the images by loading and
// playing them.

#include "SharedModules.h"
#include "pack/PackImageTest.h"

#include "FileIo.h"
#include "ImageAssembler.h"
#include "S3mReader.h"

#include "mix/BlockRenderer.h"

#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <cstring>
#include <filesystem>

using namespace tinysong;
using namespace tinysong::pack;
using namespace tinysong::pack::testing;

namespace {

const std::string& modules = tinysong::testing::sharedModules;

std::vector<std::string> allModules()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(modules))
        if (entry.path().extension() == ".s3m")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Packed {
    S3mSong song;
    PackResult result;
};

Packed packFile(const std::string& name, bool bake = true)
{
    Diagnostics diagnostics;
    Packed packed;
    packed.song = readS3m(readWholeFile(modules + "/" + name, s3mMaxFileSize), diagnostics);
    PackConfig config;
    config.bake = bake;
    packed.result = packSong(packed.song, config, diagnostics);
    return packed;
}

int playedRows(const PlayOrderLayout& layout)
{
    int rows = 0;
    for (const LayoutSlot& slot : layout.slots)
        if (!slot.skip)
            rows += slot.lastRow - slot.firstRow + 1;
    return rows;
}

} // namespace

// Every file either packs into an image that loads and plays to its end, or fails with a
// message. The song is walked tick by tick to its end (no mixing, so long songs stay cheap) and
// must start exactly as many rows as the layout (or the row grid) plays and last exactly as many
// frames as the size report says; songs up to a minute long are also rendered in full, longer
// ones for their first ten seconds.
TEST(PackRealFiles, everyFilePacksAndPlaysToItsEndOrFailsClearly)
{
    SKIP_WITHOUT_SHARED_MODULES();
    auto names = allModules();
    ASSERT_GE(names.size(), 20u);
    int packedCount = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Packed packed;
        try {
            packed = packFile(name);
        } catch (const PackError& error) {
            EXPECT_GT(std::strlen(error.what()), 20u);
            EXPECT_NE(name.find("is-IT"), std::string::npos) << "unexpected failure: " << error.what();
            continue;
        }
        ++packedCount;
        Player& player = loadedImage(packed.result.image);
        player.running = 1;
        player.repeatCount = 0;
        const SizeReport& sizes = packed.result.sizes;
        const int expectedRows = sizes.gridTicksPerRow > 0 ? sizes.gridRows : playedRows(packed.result.layout);
        const int64_t tickCap = int64_t(expectedRows + 2) * std::max<int>(player.speed, 1);
        int rows = 0;
        int64_t frames = 0;
        for (int64_t tick = 0; tick < tickCap && !player.songEnded; ++tick) {
            playerTick(player);
            frames += player.samplesPerTick;
            if (player.rowStarted && !player.songEnded)
                ++rows;
        }
        EXPECT_TRUE(player.songEnded);
        EXPECT_EQ(rows, expectedRows);
        EXPECT_EQ(frames - player.samplesPerTick, sizes.packedFrames); // the tick that ends the song counts not
        // Every layout, a grid or the fallback for songs too long for one, lasts what a tracker plays.
        EXPECT_NEAR(double(sizes.packedFrames) / 44100.0, sizes.trackerSeconds, 0.01 * sizes.trackerSeconds);

        Player& again = loadedImage(packed.result.image);
        again.running = 1;
        again.repeatCount = 0;
        const int64_t renderCap = frames <= 60 * 44100 ? frames / blockFrames + 2 : 10 * 44100 / blockFrames;
        static StereoFrame block[blockFrames];
        int64_t blocks = 0;
        for (; blocks < renderCap && !again.songEnded; ++blocks) {
            renderBlock(again, block);
            for (const StereoFrame& frame : block)
                ASSERT_TRUE(std::abs(frame.left) <= 1.0f && std::abs(frame.right) <= 1.0f);
        }
        if (frames <= 60 * 44100) {
            EXPECT_TRUE(again.songEnded) << "rendered " << blocks << " blocks";
        }
    }
    EXPECT_EQ(packedCount, int(names.size()) - 1);
}

// The songs too long for any row grid (rows at speeds whose only common grid is one tick, and
// more ticks than the image has rows) are laid out a row per tracker row with tempo changes:
// their length within 1 % of a tracker's, their volume slides kept at the rows' starts.
TEST(PackRealFiles, songsTooLongForAnyGridKeepTheirLengthAndTheirFades)
{
    SKIP_WITHOUT_SHARED_MODULES();
    const char* names[] = {"defgsus-ATOMIK-MILCH_R.s3m", "defgsus-DAS_S-UNBEAT.s3m", "secondreality-MUSIC0.s3m"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Diagnostics diagnostics;
        const S3mSong song = readS3m(readWholeFile(modules + "/" + name, s3mMaxFileSize), diagnostics);
        const PackResult result = packSong(song, PackConfig{}, diagnostics);
        const SizeReport& sizes = result.sizes;
        EXPECT_TRUE(sizes.gridRowTempos);
        EXPECT_GT(sizes.trackerTicks, 16384);
        EXPECT_NEAR(double(sizes.packedFrames) / 44100.0, sizes.trackerSeconds, 0.01 * sizes.trackerSeconds);
        for (const std::string& warning : diagnostics.warnings) {
            EXPECT_EQ(warning.find("keep a steady volume"), std::string::npos) << warning;
            EXPECT_EQ(warning.find("play at the song's first speed"), std::string::npos) << warning;
            EXPECT_EQ(warning.find("the packed song lasts"), std::string::npos) << warning;
        }
        if (std::string(name) != "defgsus-DAS_S-UNBEAT.s3m")
            continue;
        // Its rows, heard through the library, are the S3M's: they begin one after the other,
        // every one of them, from the first order's first row.
        auto played = tinysong::Song::load(result.image.data(), result.image.size());
        ASSERT_TRUE(played);
        ASSERT_TRUE(played->info().fromS3m);
        std::vector<float> block(2 * 8192);
        tinysong::RowEvent event;
        int64_t s3mRows = 0;
        int64_t lastFrame = -1;
        std::array<int32_t, 2> last{-1, -1};
        while (played->render(block.data(), 8192) > 0) {
            while (played->nextRow(event, 0)) {
                ASSERT_LT(event.s3mOrder, int32_t(song.orders.size()));
                if (!event.s3mRowStart)
                    continue;
                if (s3mRows++ == 0) {
                    EXPECT_EQ((std::array{event.s3mOrder, event.s3mRow}), (std::array{0, 0}));
                }
                ASSERT_GT(event.frame, lastFrame);
                ASSERT_NE((std::array{event.s3mOrder, event.s3mRow}), last) << event.frame;
                lastFrame = event.frame;
                last = {event.s3mOrder, event.s3mRow};
            }
        }
        EXPECT_GT(s3mRows, 16384 / 6) << "S3M rows heard";
    }
}

// The image decodes back to what the S3M says: orders in play order, every played cell's note,
// instrument, volume and kept command, and every stored delta-PCM sample value.
TEST(PackRealFiles, imagesDecodeBackToTheSongsCellsAndSamples)
{
    SKIP_WITHOUT_SHARED_MODULES();
    const char* names[] = {"defgsus-TRASH2-OLDSCHOO.s3m", "defgsus-TRASH2-TECCA.s3m",
                           "defgsus-DAS_S-SALT.s3m",      "libxmp-test-pattern_jump_st3_break.s3m",
                           "libxmp-test-stereo.s3m",      "openmpt-test-OffsetLoopWraparound.s3m"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Packed packed = packFile(name, false);
        const S3mSong& song = packed.song;
        const PlayOrderLayout& layout = packed.result.layout;
        Player& player = loadedImage(packed.result.image);

        ASSERT_EQ(player.header.orderCount(), layout.slots.size());
        for (size_t k = 0; k < layout.slots.size(); ++k)
            EXPECT_EQ(player.orders[k], layout.slots[k].skip ? orderSkip : uint8_t(k)) << "order " << k;
        EXPECT_EQ(player.orders[layout.slots.size()], orderEnd);

        int checkedCells = 0;
        for (size_t k = 0; k < layout.slots.size(); ++k) {
            const LayoutSlot& slot = layout.slots[k];
            for (int row = 0; row < 64; ++row)
                for (int channel = 0; channel < 32; ++channel) {
                    const PatternCell& got = patternRow(player, int(k), row)[channel];
                    const bool played =
                        !slot.skip && row >= slot.firstRow && row <= slot.lastRow && song.channelSettings[channel] < 16;
                    const bool stored =
                        played && slot.pattern < int(song.patterns.size()) && song.patterns[slot.pattern].present;
                    const S3mCell s3m = stored ? song.patterns[slot.pattern].rows[row][channel] : S3mCell{};
                    if (s3m.empty()) {
                        if (!(slot.breaks && row == slot.lastRow && channel == slot.breakChannel)) {
                            ASSERT_EQ(std::memcmp(&got, &emptyCell, 5), 0) << "slot " << k << " row " << row;
                        }
                        continue;
                    }
                    ++checkedCells;
                    uint8_t note = s3m.note == 254 ? 254
                                   : s3m.note == 255 || (s3m.note & 15) > 11
                                       ? 255
                                       : uint8_t((s3m.note >> 4) * 12 + (s3m.note & 15));
                    ASSERT_EQ(got.note, note);
                    ASSERT_EQ(got.instrument, s3m.instrument);
                    ASSERT_EQ(got.volume, s3m.volume == 255 ? 255 : std::min<uint8_t>(s3m.volume, 64));
                    const char letter = s3m.command >= 1 && s3m.command <= 26 ? char('A' + s3m.command - 1) : '?';
                    if (std::strchr("QTV", letter) || (letter == 'O' && s3m.info != 0))
                        ASSERT_TRUE(got.command == s3m.command && got.info == s3m.info) << letter;
                    else if (letter == 'O')
                        ASSERT_EQ(got.command, s3m.command); // info 0: the recalled offset
                    else if (slot.breaks && row == slot.lastRow && channel == slot.breakChannel)
                        ASSERT_EQ(got.command, 3);
                    else
                        ASSERT_EQ(got.command, 0) << letter;
                }
        }
        EXPECT_GT(checkedCells, 0);

        int checkedSamples = 0;
        for (const InstrumentSize& size : packed.result.sizes.instruments) {
            const S3mInstrument& s3m = song.instruments[size.number - 1];
            const Instrument& got = player.instruments[size.number];
            if (size.imageBytes == 0 || s3m.sample.left.empty())
                continue;
            ASSERT_NE(got.decodedFrames, nullptr) << "instrument " << size.number;
            const int32_t length = s3m.looped ? s3m.loopEnd : s3m.sample.length();
            ASSERT_EQ(got.header.length(), length);
            const float scale = s3m.sample.bits == 16 ? 3.0517578125e-05f : 0.0078125f;
            for (int32_t i = 0; i < length; ++i) {
                ASSERT_EQ(got.decodedFrames[i].left, float(s3m.sample.left[i]) * scale) << i;
                const int16_t right = s3m.sample.stereo() ? s3m.sample.right[i] : s3m.sample.left[i];
                ASSERT_EQ(got.decodedFrames[i].right, float(right) * scale) << i;
            }
            ++checkedSamples;
        }
        EXPECT_GT(checkedSamples, 0);
    }
}

// The renderer's tick hook: where each tick falls inside a block, with the Player showing that
// tick, and the same output whether anyone listens or not.

#include "TestSong.h"

#include "mix/BlockRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tinysong {
namespace {

// Records, per rendered block, each tick the renderer reports, with the row and tick length the
// Player shows at that moment.
struct TickLog final : TickListener {
    struct Entry {
        int32_t frameInBlock;
        int32_t row;
        int32_t samplesPerTick;
    };
    std::vector<std::vector<Entry>> blocks;

    // Appends to the last block's list, so a list must be pushed before each renderBlock call, or
    // back() has no element to use.
    void tickRendered(const Player& player, int32_t frameInBlock) override
    {
        blocks.back().push_back(Entry{frameInBlock, player.row, player.samplesPerTick});
    }
};

// Opens a fresh list for this block, renders one block through the listener and returns a copy of
// just that block's ticks.
std::vector<TickLog::Entry> renderLogged(test::TestSong& song, TickLog& log, std::vector<StereoFrame>& block)
{
    log.blocks.emplace_back();
    renderBlock(song.player(), block.data(), &log);
    return log.blocks.back();
}

TEST(TickListener, ReportsEachTicksFrameInTheBlock)
{
    test::TestSong song;
    song.setTempo(150); // 735 frames a tick
    song.start();
    TickLog log;
    std::vector<StereoFrame> block(blockFrames);
    // At 735 frames a tick, ticks begin at 0, 735 and 1470; the next, 2205, is past 2047 and falls
    // in the second block.
    const auto first = renderLogged(song, log, block);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].frameInBlock, 0);
    EXPECT_EQ(first[1].frameInBlock, 735);
    EXPECT_EQ(first[2].frameInBlock, 1470);
    const auto second = renderLogged(song, log, block);
    ASSERT_EQ(second.size(), 3u);
    // Offsets are relative to the block: 2205 − 2048 = 157.
    EXPECT_EQ(second[0].frameInBlock, 2205 - 2048);
    EXPECT_EQ(second[1].frameInBlock, 2940 - 2048);
    EXPECT_EQ(second[2].frameInBlock, 3675 - 2048);
}

TEST(TickListener, SeesTheLengthATempoCommandGivesItsOwnTick)
{
    test::TestSong song;
    // Speed 1 makes each row a single tick, so the tick at 882 is row 1's.
    song.setSpeed(1);
    song.command(1, 0, 20, 33); // row 1: tempo 33, 3340 frames a tick from that tick on
    song.start();
    TickLog log;
    std::vector<StereoFrame> block(blockFrames);
    const auto first = renderLogged(song, log, block);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].samplesPerTick, 882);
    EXPECT_EQ(first[1].frameInBlock, 882);
    EXPECT_EQ(first[1].row, 1);
    // The hook sees row 1's own tempo already applied, not tempo 125's 882.
    EXPECT_EQ(first[1].samplesPerTick, 3340);
    EXPECT_TRUE(renderLogged(song, log, block).empty()); // 2048..4095: inside row 1's tick
    const auto third = renderLogged(song, log, block);
    ASSERT_EQ(third.size(), 1u);
    // Row 2 begins at 882 + 3340 = 4222, which is 126 frames into the third block.
    EXPECT_EQ(third[0].frameInBlock, 882 + 3340 - 4096);
    EXPECT_EQ(third[0].row, 2);
}

TEST(TickListener, ListeningChangesNothingInTheOutput)
{
    std::vector<StereoFrame> heard(4 * blockFrames);
    std::vector<StereoFrame> quiet(4 * blockFrames);
    // Each pass builds the same song anew, so the only difference is whether a listener is passed.
    for (int pass = 0; pass < 2; ++pass) {
        test::TestSong song;
        song.sampleInstrument(1, 8363);
        song.note(0, 0, 48, 1);
        song.command(2, 1, 22, 20); // global volume: a master gain ramp across blocks
        song.start();
        TickLog log;
        for (int b = 0; b < 4; ++b) {
            StereoFrame* block = (pass == 0 ? heard : quiet).data() + b * blockFrames;
            if (pass == 0) {
                // Needed before rendering, because tickRendered writes into the last list.
                log.blocks.emplace_back();
                renderBlock(song.player(), block, &log);
            } else {
                renderBlock(song.player(), block);
            }
        }
    }
    EXPECT_EQ(std::memcmp(heard.data(), quiet.data(), heard.size() * sizeof(StereoFrame)), 0);
}

} // namespace
} // namespace tinysong

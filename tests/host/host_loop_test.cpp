#include "data/BuiltinSong.h"
#include "host/BlockObserver.h"
#include "host/FeedingLoop.h"
#include "host/PlayModule.h"
#include "host/WaveOutput.h"
#include "host/WaveRing.h"
#include "replay/Player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace tinysong;

namespace {

// A device that plays one queued block per few sleeps and only then marks it done, so the
// loop has to wait for it; it can also hold one done block for one more unprepare, as a
// waveOut device may.
class FakeOutput : public WaveOutput {
public:
    WaveRing* ring = nullptr;
    Player* player = nullptr;
    int sleepsPerBlock = 3; // how late the device reports a block played
    int stillPlayingOnCall = -1; // the unprepare call (counting from 0) answered stillPlaying
    int endSongAfterWrites = -1; // stands in for the sequencer raising songEnded
    int failAfterWrites = -1;
    bool openSucceeds = true;
    bool doneAtOnce = false; // a file-like device

    std::vector<std::string> events;
    WaveFormat openedFormat{};

    bool open(const WaveFormat& format) override
    {
        openedFormat = format;
        events.push_back("open");
        return openSucceeds;
    }

    WaveRelease unprepare(WaveHeader& header) override
    {
        const int call = unprepareCalls_++;
        if (call == stillPlayingOnCall) {
            events.push_back("still " + name(header));
            return WaveRelease::stillPlaying;
        }
        events.push_back("unprepare " + name(header));
        return WaveRelease::released;
    }

    void prepare(WaveHeader& header) override
    {
        EXPECT_EQ(header.flags & waveHeaderDone, 0u) << "done must be cleared before the block goes out";
        events.push_back("prepare " + name(header));
    }

    void write(WaveHeader& header) override
    {
        EXPECT_EQ(header.bufferLength, 8192u);
        events.push_back("write " + name(header));
        if (doneAtOnce)
            setHeaderFlags(header, waveHeaderDone);
        else
            playing_.push_back(&header);
        ++writes_;
        if (writes_ == endSongAfterWrites)
            player->songEnded = 1;
    }

    void sleep() override
    {
        events.push_back("sleep");
        if (!playing_.empty() && ++sleepsOnHead_ == sleepsPerBlock) {
            setHeaderFlags(*playing_.front(), waveHeaderDone);
            playing_.pop_front();
            sleepsOnHead_ = 0;
        }
    }

    bool failed() const override { return writes_ == failAfterWrites; }

private:
    std::string name(const WaveHeader& header) const
    {
        if (ring == nullptr)
            return "?";
        for (int i = 0; i < waveRingBlockCount; ++i)
            if (&ring->headers[i] == &header)
                return std::to_string(i);
        return "foreign";
    }

    int unprepareCalls_ = 0;
    int writes_ = 0;
    int sleepsOnHead_ = 0;
    std::deque<WaveHeader*> playing_;
};

// Plants known samples in each rendered block, so the test can see that the block that goes
// out is this block, converted.
class PlantingObserver : public BlockObserver {
public:
    int blocks = 0;
    void blockRendered(const Player&, const StereoFrame* frames, int32_t frameCount) override
    {
        EXPECT_EQ(frameCount, 2048);
        auto* writable = const_cast<StereoFrame*>(frames);
        writable[0] = {1.0f, -1.0f};
        writable[1] = {0.5f, float(blocks) / 32767.5f};
        writable[2047] = {-0.5f, 0.25f};
        ++blocks;
    }
};

int16_t pcmAt(const WaveHeader& header, int k)
{
    int16_t value;
    std::memcpy(&value, header.data + 2 * k, sizeof value);
    return value;
}

class FeedingLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        player = std::make_unique<Player>();
        initPlayer(*player);
        initWaveRing(ring);
        output.ring = &ring;
        output.player = player.get();
    }

    std::unique_ptr<Player> player;
    static WaveRing ring;
    FakeOutput output;
};

WaveRing FeedingLoop::ring;

} // namespace

TEST_F(FeedingLoop, ringStartsWithEveryBlockDoneAndPointingAtItsMemory)
{
    for (int i = 0; i < waveRingBlockCount; ++i) {
        EXPECT_EQ(ring.headers[i].flags, waveHeaderDone);
        EXPECT_EQ(ring.headers[i].data, ring.memory[i]);
        EXPECT_EQ(ring.headers[i].bufferLength, 8192u);
        EXPECT_EQ(ring.headers[i].bytesRecorded, 0u);
        EXPECT_EQ(ring.headers[i].loops, 0u);
    }
    EXPECT_EQ(ring.current, 0);
}

// The sequencer stays put (running 0); the fake ends the song after six blocks. The first four
// passes fill the ring without sleeping; then one sleep per pass until the device reports
// block 0 played; the held block is retried at once; blocks go out 0, 1, 2, 3, 0, 1.
TEST_F(FeedingLoop, feedsBlocksInRotationSleepingOnlyWhileTheHeadIsNotDone)
{
    player->running = 0;
    output.stillPlayingOnCall = 4;
    output.endSongAfterWrites = 6;
    PlantingObserver observer;

    feedOutput(output, ring, *player, &observer);

    const std::vector<std::string> expected = {
        "unprepare 0", "prepare 0",   "write 0",     "unprepare 1", "prepare 1", "write 1", "unprepare 2",
        "prepare 2",   "write 2",     "unprepare 3", "prepare 3",   "write 3",   "sleep",   "sleep",
        "sleep",       "still 0",     "unprepare 0", "prepare 0",   "write 0",   "sleep",   "sleep",
        "sleep",       "unprepare 1", "prepare 1",   "write 1",
    };
    EXPECT_EQ(output.events, expected);
    EXPECT_EQ(ring.current, 2);
    EXPECT_EQ(observer.blocks, 6);

    // Block 1 went out last, as the sixth block: its planted floats arrive as 16-bit samples.
    const WaveHeader& last = ring.headers[1];
    EXPECT_EQ(pcmAt(last, 0), 32767);
    EXPECT_EQ(pcmAt(last, 1), -32768);
    EXPECT_EQ(pcmAt(last, 2), 16384);
    EXPECT_EQ(pcmAt(last, 3), 5);
    EXPECT_EQ(pcmAt(last, 4094), -16384);
    EXPECT_EQ(pcmAt(last, 4095), 8192);
}

// With an empty order list the sequencer ends the song on the first tick: that block still
// goes out, converted, and nothing else happens.
TEST_F(FeedingLoop, songEndingInTheFirstBlockStillQueuesThatBlock)
{
    player->running = 1;
    player->repeatCount = 0;
    PlantingObserver observer;

    feedOutput(output, ring, *player, &observer);

    EXPECT_EQ(player->songEnded, 1);
    const std::vector<std::string> expected = {"unprepare 0", "prepare 0", "write 0"};
    EXPECT_EQ(output.events, expected);
    EXPECT_EQ(pcmAt(ring.headers[0], 0), 32767);
    EXPECT_EQ(pcmAt(ring.headers[0], 1), -32768);
}

TEST_F(FeedingLoop, stopsWhenTheOutputFails)
{
    player->running = 0;
    output.doneAtOnce = true;
    output.failAfterWrites = 2;

    feedOutput(output, ring, *player, nullptr);

    const std::vector<std::string> expected = {"unprepare 0", "prepare 0", "write 0",
                                               "unprepare 1", "prepare 1", "write 1"};
    EXPECT_EQ(output.events, expected);
    EXPECT_EQ(player->songEnded, 0);
}

TEST(PlayModule, failedLoadOpensNothing)
{
    FakeOutput output;
    const uint8_t truncated[10] = {};
    EXPECT_EQ(playModule(output, truncated, sizeof truncated), PlayStatus::loadFailed);
    EXPECT_EQ(playModule(output, nullptr, 0), PlayStatus::loadFailed);
    EXPECT_TRUE(output.events.empty());
}

TEST(PlayModule, unavailableOutputPlaysNothing)
{
    FakeOutput output;
    output.openSucceeds = false;
    EXPECT_EQ(playModule(output, builtinSong, builtinSongSize), PlayStatus::outputUnavailable);
    const std::vector<std::string> expected = {"open"};
    EXPECT_EQ(output.events, expected);
}

// The whole entry sequence on the built-in song, with a device that plays every block at once:
// the output opens in the one fixed format before any block, and blocks run in rotation to
// the end of the song.
TEST(PlayModule, opensTheOutputThenFeedsItToTheEndOfTheSong)
{
    FakeOutput output;
    output.doneAtOnce = true;
    ASSERT_EQ(playModule(output, builtinSong, builtinSongSize), PlayStatus::finished);

    EXPECT_EQ(output.openedFormat.formatTag, 1);
    EXPECT_EQ(output.openedFormat.channels, 2);
    EXPECT_EQ(output.openedFormat.samplesPerSecond, 44100u);
    EXPECT_EQ(output.openedFormat.averageBytesPerSecond, 176400u);
    EXPECT_EQ(output.openedFormat.blockAlign, 4);
    EXPECT_EQ(output.openedFormat.bitsPerSample, 16);
    EXPECT_EQ(output.openedFormat.extraSize, 0);

    ASSERT_GE(output.events.size(), 4u);
    EXPECT_EQ(output.events.front(), "open");
    EXPECT_EQ(output.events.back(), "write ?"); // the fake does not know the host's own ring
    int writes = 0;
    for (const std::string& event : output.events) {
        EXPECT_NE(event, "sleep");
        writes += event.rfind("write", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(writes, 1);
}

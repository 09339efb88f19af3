#include "ModuleFixtures.h"

#include "module/PatternStream.h"

#include <gtest/gtest.h>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

// A Player with empty patterns and the loader's starting order list: 0, then 255. The area
// holds a previous song's cells everywhere: clearing it only forgets them, so every row the
// stream leaves unwritten must still read as empty.
class PatternStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        player_ = std::make_unique<Player>();
        std::fill(std::begin(player_->patterns), std::end(player_->patterns), PatternCell{1, 2, 3, 4, 5});
        clearPatterns(*player_);
        std::fill(std::begin(player_->orders), std::end(player_->orders), orderEnd);
        player_->orders[0] = 0;
    }

    bool decode(const std::vector<uint8_t>& stream)
    {
        return decodePatternStream(*player_, stream.data(), int64_t(stream.size()));
    }
    const PatternCell& cell(int pattern, int row, int channel) { return patternRow(*player_, pattern, row)[channel]; }
    uint8_t order(int k) { return player_->orders[k]; }

    std::unique_ptr<Player> player_;
};

PatternEvent event(uint8_t rowAdvance, uint8_t flags, PatternCell cell = emptyCell)
{
    return PatternEvent{rowAdvance, flags, cell};
}

PatternCell note(uint8_t value)
{
    return PatternCell{value, 0, 255, 0, 0};
}

void expectEmpty(const PatternCell& c)
{
    EXPECT_EQ(c.note, 255);
    EXPECT_EQ(c.instrument, 0);
    EXPECT_EQ(c.volume, 255);
    EXPECT_EQ(c.command, 0);
    EXPECT_EQ(c.info, 0);
}

TEST_F(PatternStreamTest, RunningSumsCarryAcrossChannels)
{
    // Hand-coded bytes: note 48 in channel 0, next channel, then a note byte of 2 that lands
    // on 50 because the note sum carries over from channel 0.
    const std::vector<uint8_t> stream = {
        3,  0,   0,   0, // eventCount
        3,  0,   0,   0, // flags plane
        2,  0,   0,   0, // note plane
        0,  0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // instrument .. info planes
        0,  0,   5, // row advances
        1,  127, 129, // flags sums 1, 128 (next channel), 1
        48, 2, // notes
    };
    ASSERT_TRUE(decode(stream));
    EXPECT_EQ(cell(0, 0, 0).note, 48);
    EXPECT_EQ(cell(0, 5, 1).note, 50);
    EXPECT_EQ(cell(0, 5, 1).instrument, 0);
}

TEST_F(PatternStreamTest, MarkersAreExactSums)
{
    ASSERT_TRUE(decode(encodePatternEvents({
        event(64, 64), // row 64: skip marker, order 1 = 254
        event(64, 96), // row 128: end marker, order 2 = 255 (as it was)
        event(64, 65, note(12)), // row 192: 65 is a cell event with a note
        event(64, 32), // row 256: 32 writes nothing but claims order 4
        event(0, 128), // next channel: back to row 0
        event(3, 1, note(7)),
    })));
    EXPECT_EQ(order(0), 0);
    EXPECT_EQ(order(1), 254);
    EXPECT_EQ(order(2), 255);
    EXPECT_EQ(order(3), 3);
    EXPECT_EQ(cell(3, 0, 0).note, 12);
    expectEmpty(cell(1, 5, 0)); // a row before the last one written, written by nobody
    expectEmpty(cell(3, 0, 2));
    EXPECT_EQ(order(4), 4);
    expectEmpty(cell(4, 0, 0));
    EXPECT_EQ(cell(0, 3, 1).note, 7);
    EXPECT_EQ(order(5), 255);
}

TEST_F(PatternStreamTest, SkipMarkerAndCellEventLastOneWins)
{
    // Channel 0 skips pattern 4, channel 1 then plays a cell in it: order 4 stays 4.
    ASSERT_TRUE(decode(encodePatternEvents(
        {event(255, 32), event(1, 64), event(0, 128), event(255, 1, note(1)), event(1, 1, note(2))})));
    EXPECT_EQ(order(4), 4);
    // The other way round the skip comes last.
    SetUp();
    ASSERT_TRUE(decode(
        encodePatternEvents({event(255, 32), event(1, 1, note(1)), event(0, 128), event(255, 32), event(1, 64)})));
    EXPECT_EQ(order(4), 254);
    EXPECT_EQ(order(3), 3);
}

TEST_F(PatternStreamTest, LaterEventWinsPerColumn)
{
    ASSERT_TRUE(decode(encodePatternEvents({
        event(2, 1 | 2, PatternCell{40, 3, 255, 0, 0}),
        event(0, 2 | 4, PatternCell{255, 5, 33, 0, 0}),
    })));
    EXPECT_EQ(cell(0, 2, 0).note, 40);
    EXPECT_EQ(cell(0, 2, 0).instrument, 5);
    EXPECT_EQ(cell(0, 2, 0).volume, 33);
}

TEST_F(PatternStreamTest, ThirtySecondNextChannelMarkerStops)
{
    std::vector<PatternEvent> events(32, event(0, 128));
    events.push_back(event(1, 1 | 2 | 4 | 8 | 16, PatternCell{1, 1, 1, 1, 1}));
    ASSERT_TRUE(decode(encodePatternEvents(events)));
    // The event after it would have landed on channel 32, that is row 1's channel 0.
    expectEmpty(cell(0, 1, 0));
    expectEmpty(cell(0, 2, 0));
    EXPECT_EQ(order(0), 0);
    EXPECT_EQ(order(1), 255);
}

TEST_F(PatternStreamTest, NoEventsWriteNothing)
{
    ASSERT_TRUE(decode(encodePatternEvents({})));
    expectEmpty(cell(0, 0, 0));
    EXPECT_EQ(order(0), 0);
    EXPECT_EQ(order(1), 255);
}

// Puts a value into one of the seven int32 header fields of an encoded stream.
std::vector<uint8_t> withField(std::vector<uint8_t> stream, int field, int32_t value)
{
    storeI32(stream.data() + 4 * field, value);
    return stream;
}

TEST_F(PatternStreamTest, MalformedStreamsAreRejected)
{
    std::vector<PatternEvent> tooManyRows(64, event(255, 32)); // 64 x 255 = 16320, then more
    tooManyRows.push_back(event(64, 32));
    const std::vector<uint8_t> oneNote = encodePatternEvents({event(0, 1, note(5))});
    std::vector<uint8_t> truncated = oneNote;
    truncated.pop_back(); // the note byte is gone
    const std::vector<uint8_t> instrument100 = encodePatternEvents({event(0, 2, PatternCell{255, 100, 255, 0, 0})});

    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
    };
    const Case cases[] = {
        {"header cut short", {1, 0, 0, 0, 1, 0}},
        {"row counter reaches 16384", encodePatternEvents(tooManyRows)},
        {"declared planes run past the image", withField(oneNote, 3, 40)},
        {"events run past the image", truncated},
        {"negative plane length", withField(oneNote, 1, -1)},
        {"more events than the image holds", withField(oneNote, 0, 1000)},
        {"info column without an info plane",
         withField(encodePatternEvents({event(0, 16, PatternCell{255, 0, 255, 0, 9})}), 6, 0)},
        {"cell instrument above 100", encodePatternEvents({event(0, 2, PatternCell{255, 101, 255, 0, 0})})},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_FALSE(decode(c.stream)) << c.name;
    }
    SetUp();
    EXPECT_TRUE(decode(instrument100)) << "instrument 100 finds the empty slot";
}

TEST_F(PatternStreamTest, StreamEndingJustBeforeTheRowLimitIsFine)
{
    std::vector<PatternEvent> events(64, event(255, 32)); // up to row 16320
    events.push_back(event(63, 1, note(9))); // row 16383, the last one
    ASSERT_TRUE(decode(encodePatternEvents(events)));
    EXPECT_EQ(cell(255, 63, 0).note, 9);
    EXPECT_EQ(order(255), 255);
}

} // namespace

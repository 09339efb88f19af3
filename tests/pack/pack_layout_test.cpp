/*
 * Builds small S3M songs with S3mFixture, reads them back with readS3m and checks what
 * layOutPlayOrder makes of their order lists and jump and break commands: the slots, whether the
 * song ends in a loop, and which orders are never played. Every song takes the same path: fixture
 * bytes, then an S3mSong, then a layout over the song's playedChannels. One test also runs
 * convertPatterns on a layout to see which steering commands stay in the image pattern. Another
 * checks the PackError messages for a song that needs too many patterns and for songs that play
 * nothing.
 */
#include "pack/PackS3mBuilder.h"

#include "CommandFilter.h"
#include "PlayOrderLayout.h"
#include "S3mReader.h"

#include <gtest/gtest.h>

using namespace tinysong::pack;
using namespace tinysong::pack::testing;
using tinysong::PatternCell;

namespace {

// A slot as the tests write it: order, first row, last row, break target (-1: no break);
// order -1 for a skip slot.
struct Expected {
    // An index into the order list, not a pattern number: orders {0, 254, 1, 0, ...} lay out as
    // slots 0, skip, 2 and 3. The defaults describe a full pattern of rows 0..63 with no break.
    int order;
    int firstRow = 0;
    int lastRow = 63;
    int breakTarget = -1;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of slots.
    bool operator==(const Expected&) const = default;
};

// Lets gtest print mismatching slots readably in failure messages.
std::ostream& operator<<(std::ostream& out, const Expected& e)
{
    return out << "{order " << e.order << " rows " << e.firstRow << ".." << e.lastRow << " break " << e.breakTarget
               << "}";
}

// Warnings gathered while reading are dropped; only the layout is checked.
PlayOrderLayout layOut(const S3mFixture& fixture)
{
    Diagnostics diagnostics;
    S3mSong song = readS3m(fixture.build(), diagnostics);
    return layOutPlayOrder(song, playedChannels(song));
}

std::vector<Expected> slotsOf(const PlayOrderLayout& layout)
{
    std::vector<Expected> slots;
    // A skip slot becomes {-1} with default rows, so its rows and break are never compared. A
    // break target is reported only when the slot breaks.
    for (const LayoutSlot& slot : layout.slots)
        slots.push_back(
            slot.skip ? Expected{-1}
                      : Expected{slot.order, slot.firstRow, slot.lastRow, slot.breaks ? slot.breakTargetRow : -1});
    return slots;
}

// Every pattern starts empty, so only the cells a case sets can steer the play order.
S3mFixture withPatterns(std::vector<uint8_t> orders, int patternCount)
{
    S3mFixture fixture;
    fixture.orders = std::move(orders);
    fixture.patterns.assign(size_t(patternCount), FixturePattern{});
    return fixture;
}

} // namespace

TEST(PackLayout, ordersAsPlayed)
{
    struct Case {
        const char* label;
        S3mFixture fixture;
        std::vector<Expected> slots;
        bool endsInLoop;
        std::vector<int> unplayed;
    };
    std::vector<Case> cases;
    {
        // The 254 keeps a skip slot, the second 0 is laid out again as order 3, and the 255 ends
        // the song, so order 5 is left unplayed.
        S3mFixture f = withPatterns({0, 254, 1, 0, 255, 1}, 2);
        cases.push_back({"skip kept, repeat stored again, end at 255", f, {{0}, {-1}, {2}, {3}}, false, {5}});
    }
    {
        S3mFixture f = withPatterns({0, 1}, 2);
        // The break's info reads as two decimal digits, so 0x05 means row 5, and 0x16 in the next
        // case means row 16.
        f.patterns[0]->set(10, 2, commandCell('C', 0x05));
        cases.push_back({"break enters the next order at its row", f, {{0, 0, 10, 5}, {1, 5}}, false, {}});
    }
    {
        S3mFixture f = withPatterns({0, 254, 1}, 2);
        f.patterns[0]->set(5, 0, commandCell('C', 0x16));
        cases.push_back({"a break's row applies past skipped orders", f, {{0, 0, 5, 16}, {-1}, {2, 16}}, false, {}});
    }
    {
        S3mFixture f = withPatterns({0, 1, 2, 3}, 4);
        f.patterns[0]->set(3, 0, commandCell('B', 2));
        cases.push_back({"jump forward skips the orders between", f, {{0, 0, 3, 0}, {2}, {3}}, false, {1}});
    }
    {
        S3mFixture f = withPatterns({0, 1}, 2);
        // Order 0 was already laid out from row 0, so jumping back to it ends the layout with
        // endsInLoop set instead of repeating it.
        f.patterns[1]->set(63, 4, commandCell('B', 0));
        cases.push_back({"jump back to the start ends the song there", f, {{0}, {1, 0, 63, 0}}, true, {}});
    }
    {
        S3mFixture f = withPatterns({0, 1, 2}, 3);
        f.patterns[0]->set(7, 0, commandCell('B', 2)).set(7, 1, commandCell('C', 0x12));
        f.patterns[0]->set(8, 0, commandCell('B', 1)); // never reached
        cases.push_back({"B and C on one row: B's order at C's row", f, {{0, 0, 7, 12}, {2, 12}}, false, {1}});
    }
    {
        S3mFixture f = withPatterns({0, 1, 2, 3}, 4);
        // The B after the C sends play to row 0 of order 3, discarding the C's row 12.
        f.patterns[0]->set(7, 0, commandCell('C', 0x12)).set(7, 1, commandCell('B', 3));
        cases.push_back({"C then B on one row: B's order at row 0", f, {{0, 0, 7, 0}, {3}}, false, {1, 2}});
    }
    {
        S3mFixture f = withPatterns({0, 1}, 2);
        f.patterns[0]->set(2, 0, commandCell('C', 0x64));
        cases.push_back({"a break row above 63 means row 0", f, {{0, 0, 2, 0}, {1}}, false, {}});
    }
    {
        S3mFixture f = withPatterns({0, 1}, 2);
        // The low digit of 0x1A is above 9, so the second C is ignored and row 12 from the first C
        // stands.
        f.patterns[0]->set(2, 0, commandCell('C', 0x12)).set(2, 1, commandCell('C', 0x1A));
        cases.push_back({"a digit above 9 leaves the row as it was", f, {{0, 0, 2, 12}, {1, 12}}, false, {}});
    }
    {
        S3mFixture f = withPatterns({0, 1}, 2);
        f.patterns[0]->set(2, 20, commandCell('B', 0)); // channel 20 is disabled
        cases.push_back({"commands in disabled channels do not steer", f, {{0}, {1}}, false, {}});
    }
    {
        S3mFixture f = withPatterns({0, 1}, 2);
        // Row 5 of order 1 leads back to row 5 of order 1. The second slot therefore covers only
        // row 5, and reaching that row again counts as a loop.
        f.patterns[1]->set(5, 0, commandCell('B', 1)).set(5, 1, commandCell('C', 0x05));
        cases.push_back({"a jump into the same pattern at a later row plays on, then loops",
                         f,
                         {{0}, {1, 0, 5, 5}, {1, 5, 5, 5}},
                         true,
                         {}});
    }
    {
        S3mFixture f = withPatterns({0, 7, 1}, 2);
        // Only two patterns are built, so order 7 names no pattern, yet it lays out as an ordinary
        // full slot.
        cases.push_back({"an order naming a missing pattern plays 64 empty rows", f, {{0}, {1}, {2}}, false, {}});
    }
    // Each case checks all three outputs, and its label tags any failure.
    for (const Case& c : cases) {
        PlayOrderLayout layout = layOut(c.fixture);
        EXPECT_EQ(slotsOf(layout), c.slots) << c.label;
        EXPECT_EQ(layout.endsInLoop, c.endsInLoop) << c.label;
        EXPECT_EQ(layout.unplayedOrders, c.unplayed) << c.label;
    }
}

TEST(PackLayout, theBreakRowKeepsOneCInTheLastSteeringChannel)
{
    S3mFixture f = withPatterns({0, 1, 2}, 3);
    // Row 7 reads C to row 30, then B to order 2, which resets the row to 0, then C to row 12 in
    // channel 5. The result is order 2 entered at row 12.
    f.patterns[0]->set(7, 1, commandCell('C', 0x30)).set(7, 3, commandCell('B', 2)).set(7, 5, commandCell('C', 0x12));
    Diagnostics diagnostics;
    S3mSong song = readS3m(f.build(), diagnostics);
    PlayOrderLayout layout = layOutPlayOrder(song, playedChannels(song));
    ConvertedPatterns converted = convertPatterns(song, layout, playedChannels(song));
    // On row 7, only channel 5's C 0x12 may remain; the other C and the B must be cleared to
    // command 0.
    const ImagePattern& first = converted.patterns[0];
    for (int channel = 0; channel < 32; ++channel) {
        const PatternCell& cell = first.at(7, channel);
        if (channel == 5) {
            EXPECT_EQ(cell.command, commandLetter('C'));
            EXPECT_EQ(cell.info, 0x12);
        } else {
            EXPECT_EQ(cell.command, 0) << channel;
        }
    }
    EXPECT_EQ(converted.patterns[1].at(12, 0).command, 0);
    // Order 2 follows order 0 directly, so order 1 was passed over by the B.
    ASSERT_EQ(layout.slots.size(), 2u);
    EXPECT_EQ(layout.slots[1].order, 2);
}

TEST(PackLayout, songsThatDoNotFitAreErrors)
{
    // 256 orders, and the last one jumps back to order 0 at row 1: a 257th pattern.
    std::vector<uint8_t> orders(256, 0);
    // Orders 0..254 play pattern 0 from row 0. Order 255 plays pattern 1, whose row 0 jumps to
    // order 0 at row 1. That start row has not been laid out yet, so a 257th slot would be needed.
    orders[255] = 1;
    S3mFixture tooLong = withPatterns(orders, 2);
    tooLong.patterns[1]->set(0, 0, commandCell('B', 0)).set(0, 1, commandCell('C', 0x01));
    try {
        layOut(tooLong);
        FAIL() << "a 257-pattern song was laid out";
    } catch (const PackError& error) {
        EXPECT_NE(std::string(error.what()).find("more than 256 patterns"), std::string::npos) << error.what();
    }
    // A leading 255 ends the song at once, two 254s only skip, and an empty list has nothing in
    // it; each must fail with "plays no pattern".
    for (std::vector<uint8_t> nothing :
         {std::vector<uint8_t>{255, 0}, std::vector<uint8_t>{254, 254}, std::vector<uint8_t>{}}) {
        try {
            layOut(withPatterns(nothing, 1));
            FAIL() << "a song without a pattern was laid out";
        } catch (const PackError& error) {
            EXPECT_NE(std::string(error.what()).find("plays no pattern"), std::string::npos);
        }
    }
}

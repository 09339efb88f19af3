// The tracker walk on its own: one small S3M per command it follows, with the rows it plays,
// what channel 0 is heard at on every tick, the ticks on which its cells act and the three
// grids the layout chooses from, all worked out by hand from Scream Tracker 3's rules. What the
// grid then plays is pack_bake_test's.

#include "pack/PackS3mBuilder.h"

#include "CommandFilter.h"
#include "S3mReader.h"
#include "TrackerWalk.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace tinysong;
using namespace tinysong::pack;
using namespace tinysong::pack::testing;

namespace {

constexpr uint8_t c4 = 0x40;

S3mCell cell(uint8_t note, uint8_t instrument, uint8_t volume, char letter = 0, uint8_t info = 0)
{
    return S3mCell{note, instrument, volume, letter ? commandLetter(letter) : uint8_t(0), info};
}
const S3mCell breakToNextOrder = commandCell('C', 0);

TrackerWalk walkOf(const S3mFixture& fixture, const PackLimits& limits = PackLimits{})
{
    Diagnostics diagnostics;
    const S3mSong song = readS3m(fixture.build(), diagnostics);
    return walkAsTracker(song, playedChannels(song), limits);
}

struct WalkCase {
    const char* label;
    S3mFixture song;
    std::vector<std::array<int, 3>> rows; // order, row, ticks: as played, loops and delays included
    std::vector<int> heard; // channel 0 on every tick: its volume, -1 when no note sounds
    std::vector<int> cellTicks; // the ticks on which channel 0's cell (or a cut) acts
    std::array<int, 3> grids; // rows' starts; and note delays and cuts; and volume changes
    std::string uses; // what makes a grid worth having, and Q
    std::vector<int> tempos = {}; // per tick; none: 125 throughout
    std::array<int, 2> loopsBackTo = {-1, 0}; // order and row where the song would repeat
};

std::string usesOf(const TrackerWalk& walk)
{
    std::string uses;
    const std::pair<bool, const char*> flags[] = {
        {walk.speedChanges, "A"}, {walk.patternDelays, "SE"},  {walk.noteDelays, "SD"},   {walk.patternLoops, "SB"},
        {walk.noteCuts, "SC"},    {walk.volumeEffects, "vol"}, {walk.usesRetrigger, "Q"},
    };
    for (const auto& [set, name] : flags) {
        if (!set)
            continue;
        if (!uses.empty())
            uses += ' ';
        uses += name;
    }
    return uses;
}

std::vector<WalkCase> cases()
{
    std::vector<WalkCase> all;
    {
        // A03 on row 1 makes rows 1 and 2 three ticks long; the grid of rows is their gcd.
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, 64)).set(1, 1, commandCell('A', 3)).set(2, 1, breakToNextOrder);
        all.push_back(
            {"speed (A)", f, {{0, 0, 6}, {0, 1, 3}, {0, 2, 3}}, std::vector<int>(12, 64), {0}, {3, 3, 3}, "A"});
    }
    {
        // T250 halves the ticks from row 1 on; T20 is a tempo slide, which sets no tempo.
        S3mFixture f = songAtSpeed(2);
        f.patterns[0]->set(0, 0, cell(c4, 1, 64)).set(1, 1, commandCell('T', 250)).set(2, 1, commandCell('T', 0x20));
        f.patterns[0]->set(3, 1, breakToNextOrder);
        all.push_back({"tempo (T)",
                       f,
                       {{0, 0, 2}, {0, 1, 2}, {0, 2, 2}, {0, 3, 2}},
                       std::vector<int>(8, 64),
                       {0},
                       {2, 2, 2},
                       "",
                       {125, 125, 250, 250, 250, 250, 250, 250}});
    }
    {
        // SD3 at speed 6 starts row 1's note (volume 32) on its tick 3, a volume change inside
        // the row as well; SD7, past the row's end, never plays its note (volume 16).
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, 64)).set(1, 0, cell(c4, 1, 32, 'S', 0xD3));
        f.patterns[0]->set(2, 0, cell(c4, 1, 16, 'S', 0xD7)).set(2, 1, breakToNextOrder);
        std::vector<int> heard(9, 64);
        heard.resize(18, 32);
        all.push_back({"note delay (SDx)", f, {{0, 0, 6}, {0, 1, 6}, {0, 2, 6}}, heard, {0, 9}, {6, 3, 3}, "SD vol"});
    }
    {
        // SE2 at speed 4 holds row 0 for three passes; its fine slide up (D1F) acts on each
        // pass's first tick, which is a volume change inside the row.
        S3mFixture f = songAtSpeed(4);
        f.patterns[0]->set(0, 0, cell(c4, 1, 40, 'D', 0x1F)).set(0, 1, commandCell('S', 0xE2));
        f.patterns[0]->set(1, 1, breakToNextOrder);
        all.push_back({"pattern delay (SEx)",
                       f,
                       {{0, 0, 12}, {0, 1, 4}},
                       {41, 41, 41, 41, 42, 42, 42, 42, 43, 43, 43, 43, 43, 43, 43, 43},
                       {0},
                       {4, 4, 4},
                       "SE vol"});
    }
    {
        // SB0 on row 0 and SB2 on row 1: rows 0 and 1 three times, row 0's note each time.
        S3mFixture f = songAtSpeed(2);
        f.patterns[0]->set(0, 0, cell(c4, 1, 64)).set(0, 1, commandCell('S', 0xB0)).set(1, 1, commandCell('S', 0xB2));
        f.patterns[0]->set(2, 1, breakToNextOrder);
        all.push_back({"pattern loop (SBx)",
                       f,
                       {{0, 0, 2}, {0, 1, 2}, {0, 0, 2}, {0, 1, 2}, {0, 0, 2}, {0, 1, 2}, {0, 2, 2}},
                       std::vector<int>(14, 64),
                       {0, 4, 8},
                       {2, 2, 2},
                       "SB"});
    }
    {
        // SC2 stops the note on tick 2; the channel keeps volume 40 for row 1's note without an
        // instrument. The cut's tick joins the timing grid.
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, 40, 'S', 0xC2)).set(1, 0, cell(c4, 0, 255));
        f.patterns[0]->set(2, 1, breakToNextOrder);
        all.push_back({"note cut (SCx)",
                       f,
                       {{0, 0, 6}, {0, 1, 6}, {0, 2, 6}},
                       {40, 40, -1, -1, -1, -1, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40},
                       {0, 2, 6},
                       {6, 2, 2},
                       "SC"});
    }
    {
        // "^^" stops the note and takes the volume: row 2's note without an instrument sounds at 0.
        S3mFixture f = songAtSpeed(2);
        f.patterns[0]->set(0, 0, cell(c4, 1, 50)).set(1, 0, cell(s3mNoteCut, 0, 255)).set(2, 0, cell(c4, 0, 255));
        f.patterns[0]->set(2, 1, breakToNextOrder);
        all.push_back({"note cut in the note column (^^)",
                       f,
                       {{0, 0, 2}, {0, 1, 2}, {0, 2, 2}},
                       {50, 50, -1, -1, 0, 0},
                       {0, 2, 4},
                       {2, 2, 2},
                       ""});
    }
    {
        // D02 slides down 2 on the ticks after the first; K03 (D03's half) down 3; L10 (D10's
        // half) up 1. Every tick inside a row changes the volume: a grid of one tick.
        S3mFixture f = songAtSpeed(3);
        f.patterns[0]->set(0, 0, cell(c4, 1, 40, 'D', 0x02)).set(1, 0, cell(255, 0, 255, 'K', 0x03));
        f.patterns[0]->set(2, 0, cell(255, 0, 255, 'L', 0x10)).set(3, 1, breakToNextOrder);
        all.push_back({"volume slides (D, K, L)",
                       f,
                       {{0, 0, 3}, {0, 1, 3}, {0, 2, 3}, {0, 3, 3}},
                       {40, 38, 36, 36, 33, 30, 30, 31, 32, 32, 32, 32},
                       {0},
                       {3, 3, 1},
                       "vol"});
    }
    {
        // S41 (ramp down) before R44: depth 4, the position moving by 4 after each tick but
        // the row's first: 127, 127, 111, 95 × 4 / 64 added to 32.
        S3mFixture f = songAtSpeed(4);
        f.patterns[0]->set(0, 0, cell(c4, 1, 32, 'S', 0x41)).set(1, 0, cell(255, 0, 255, 'R', 0x44));
        f.patterns[0]->set(2, 1, breakToNextOrder);
        all.push_back({"tremolo (R, waveform S4x)",
                       f,
                       {{0, 0, 4}, {0, 1, 4}, {0, 2, 4}},
                       {32, 32, 32, 32, 39, 39, 38, 37, 32, 32, 32, 32},
                       {0},
                       {4, 4, 1},
                       "vol"});
    }
    {
        // I11: two ticks on, two off, counting on into row 1 (I00 recalls 11).
        S3mFixture f = songAtSpeed(4);
        f.patterns[0]->set(0, 0, cell(c4, 1, 32, 'I', 0x11)).set(1, 0, cell(255, 0, 255, 'I', 0));
        f.patterns[0]->set(1, 1, breakToNextOrder);
        all.push_back({"tremor (I)", f, {{0, 0, 4}, {0, 1, 4}}, {32, 32, 0, 0, 32, 32, 0, 0}, {0}, {4, 4, 2}, "vol"});
    }
    {
        // Q22 retriggers every second tick, 2 softer each time, its count going on into row 1
        // (Q00 recalls 22). The player makes those steps itself: they are no volume changes
        // for the grid.
        S3mFixture f = songAtSpeed(4);
        f.patterns[0]->set(0, 0, cell(c4, 1, 32, 'Q', 0x22)).set(1, 0, cell(255, 0, 255, 'Q', 0));
        f.patterns[0]->set(2, 1, breakToNextOrder);
        all.push_back({"retrigger (Q)",
                       f,
                       {{0, 0, 4}, {0, 1, 4}, {0, 2, 4}},
                       {32, 32, 30, 30, 28, 28, 26, 26, 26, 26, 26, 26},
                       {0},
                       {4, 4, 4},
                       "Q"});
    }
    {
        // C05 enters order 1 at row 5; B00 on row 6 goes back to order 0's start, where the
        // song would repeat: the walk ends there.
        S3mFixture f = songAtSpeed(1);
        f.orders = {0, 1, 255};
        f.patterns = {FixturePattern{}, FixturePattern{}};
        f.patterns[0]->set(1, 1, commandCell('C', 0x05));
        f.patterns[1]->set(6, 1, commandCell('B', 0));
        all.push_back({"jumps (B, C)",
                       f,
                       {{0, 0, 1}, {0, 1, 1}, {1, 5, 1}, {1, 6, 1}},
                       {-1, -1, -1, -1},
                       {},
                       {1, 1, 1},
                       "",
                       {},
                       {0, 0}});
    }
    return all;
}

} // namespace

TEST(PackWalk, eachCommandPlaysItsRowsTicksAndVolumes)
{
    for (const WalkCase& c : cases()) {
        SCOPED_TRACE(c.label);
        const TrackerWalk walk = walkOf(c.song);
        std::vector<std::array<int, 3>> rows;
        std::vector<int> heard, cellTicks, tempos;
        double seconds = 0.0;
        for (size_t tick = 0; tick < walk.ticks.size(); ++tick) {
            const WalkTick& at = walk.ticks[tick];
            if (at.rowStart)
                rows.push_back({at.order, at.row, 0});
            ++rows.back()[2];
            const WalkChannelTick& channel = walk.channelTick(int64_t(tick), 0);
            heard.push_back(channel.sounding ? channel.volume : -1);
            if (channel.hasEvent)
                cellTicks.push_back(int(tick));
            tempos.push_back(at.tempo);
            seconds += 2.5 / at.tempo;
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(cellTicks, c.cellTicks);
        EXPECT_EQ((std::array<int, 3>{walk.rowGrid, walk.timingGrid, walk.volumeGrid}), c.grids);
        EXPECT_EQ(usesOf(walk), c.uses);
        EXPECT_EQ(tempos, c.tempos.empty() ? std::vector<int>(c.heard.size(), 125) : c.tempos);
        EXPECT_EQ(walk.tickCount, int64_t(c.heard.size()));
        EXPECT_DOUBLE_EQ(walk.seconds, seconds);
        EXPECT_EQ(walk.endsInLoop, c.loopsBackTo[0] >= 0);
        EXPECT_EQ((std::array<int, 2>{walk.loopOrder, walk.loopRow}), c.loopsBackTo);
        EXPECT_FALSE(walk.tooLong);
    }
}

// Past the stored limit the walk keeps timing the song but stores no tick (no grid will hold
// it); past the walk's limit it stops after the row that passed it.
TEST(PackWalk, theLimitsStopStoringAndStopTheWalkAfterAWholeRow)
{
    S3mFixture f = songAtSpeed(6); // 64 rows of 6 ticks
    f.patterns[0]->set(0, 0, cell(c4, 1, 64)).set(1, 1, commandCell('A', 5));
    PackLimits unstored;
    unstored.storedTicks = 100;
    const TrackerWalk timedOnly = walkOf(f, unstored);
    EXPECT_TRUE(timedOnly.ticks.empty());
    EXPECT_TRUE(timedOnly.channelTicks.empty());
    EXPECT_EQ(timedOnly.tickCount, 6 + 63 * 5);
    EXPECT_EQ(timedOnly.rowGrid, 1);
    EXPECT_TRUE(timedOnly.speedChanges);
    EXPECT_FALSE(timedOnly.tooLong);

    PackLimits walkLimit;
    walkLimit.walkTicks = 100;
    const TrackerWalk stopped = walkOf(f, walkLimit);
    EXPECT_TRUE(stopped.tooLong);
    EXPECT_EQ(stopped.tickCount, 6 + 19 * 5); // row 19 ends on tick 101, the first past 100
    EXPECT_EQ(stopped.ticks.size(), size_t(stopped.tickCount));
    EXPECT_EQ(stopped.ticks.back().row, 19);
}

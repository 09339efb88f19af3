// The embedding interface: pull rendering against the program's block rendering, the computed
// length against the end flag, seeking against continuous playback, position and row events.

#include "ApiSongs.h"

#include "host/SampleConversion.h"
#include "tinysong/tinysong.h"
#include "writer/ChunkWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace tinysong {
namespace {

using testing::ReferenceRun;
using testing::SongSketch;

constexpr uint8_t breakCommand = 3;
constexpr uint8_t tempoCommand = 20;

std::unique_ptr<Song> load(const std::vector<uint8_t>& image)
{
    return testing::loadSong(image);
}

// Everything a Repeat::once song renders, pulled in one go.
std::vector<float> renderAll(Song& song)
{
    std::vector<float> all;
    float piece[2 * 4096];
    while (size_t n = song.render(piece, 4096))
        all.insert(all.end(), piece, piece + 2 * n);
    return all;
}

bool sameBits(const float* a, const float* b, size_t count)
{
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// A song that exercises everything that moves time: tempo changes, a pattern break into the
// next order, a skip marker, notes throughout, device-parameter commands and the master device.
SongSketch richSong()
{
    SongSketch song;
    song.patternCount = 4;
    song.orders = {0, 1, 254, 3};
    song.masterDevice = true;
    song.notesThroughout();
    song.command(0, 8, 1, tempoCommand, 150);
    song.command(0, 40, 2, breakCommand, 0x12); // to row 12 of order 1
    song.command(1, 20, 1, tempoCommand, 97);
    song.command(1, 30, 3, 0x80, 7); // global device parameter 0
    song.command(1, 31, 3, 0xC5, 99); // channel device parameter 5
    song.command(3, 50, 1, tempoCommand, 200);
    return song;
}

struct LengthCase {
    const char* name;
    SongSketch song;
    int64_t expected;
};

std::vector<LengthCase> lengthCases()
{
    std::vector<LengthCase> cases;
    {
        SongSketch s;
        cases.push_back({"one pattern at tempo 125: 64 rows of 6 ticks of 882 frames", s, 64 * 6 * 882});
    }
    {
        SongSketch s;
        s.command(0, 32, 0, tempoCommand, 150);
        cases.push_back({"tempo 150 from row 32 (735 frames a tick)", s, 32 * 6 * 882 + 32 * 6 * 735});
    }
    {
        SongSketch s;
        s.patternCount = 2;
        s.orders = {0, 1};
        s.command(0, 10, 0, breakCommand, 0x60);
        cases.push_back({"break after row 10 to row 60 of the next order", s, (11 + 4) * 6 * 882});
    }
    {
        SongSketch s;
        s.command(0, 20, 5, breakCommand, 0x00);
        cases.push_back({"a break in the last order ends the song", s, 21 * 6 * 882});
    }
    {
        SongSketch s;
        s.patternCount = 4;
        s.orders = {0, 254, 2, 254};
        cases.push_back({"skip markers inside and at the end of the list", s, 128 * 6 * 882});
    }
    {
        SongSketch s;
        s.speed = 1;
        s.tempo = 255;
        s.channelSettings[3] = 255; // disabled: its commands never run
        s.command(0, 5, 3, tempoCommand, 33);
        cases.push_back({"speed 1, tempo 255, a tempo command on a disabled channel", s, 64 * 432});
    }
    {
        SongSketch s;
        s.channelSettings[0] = 16; // key 16: channel 0 comes after channel 1 (key 0)
        s.command(0, 0, 0, tempoCommand, 150);
        s.command(0, 0, 1, tempoCommand, 33);
        cases.push_back({"two tempos in one row: the last channel in channel order wins", s, 64 * 6 * 735});
    }
    {
        SongSketch s;
        s.command(0, 63, 0, tempoCommand, 0x20);
        s.command(0, 62, 0, tempoCommand, 33);
        cases.push_back({"tempo 33 on row 62; 32 is no tempo change", s, 62 * 6 * 882 + 2 * 6 * 3340});
    }
    cases.push_back({"the rich song", richSong(), -1});
    return cases;
}

TEST(ApiSong, LengthIsTheFrameAtWhichTheProgramRaisesTheEndFlag)
{
    for (const LengthCase& c : lengthCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = c.song.image();
        ReferenceRun reference;
        ASSERT_TRUE(reference.play(image));
        if (c.expected >= 0) {
            EXPECT_EQ(reference.endFrame, c.expected);
        }

        auto song = load(image);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->lengthFrames(), reference.endFrame);
        EXPECT_EQ(song->info().lengthFrames, reference.endFrame);

        // Once, the song renders what the program plays: to the end of the block holding the end.
        const std::vector<float> all = renderAll(*song);
        ASSERT_EQ(all.size(), 2 * reference.frames.size());
        EXPECT_EQ(int64_t(reference.frames.size()), (reference.endFrame / 2048 + 1) * 2048);
        EXPECT_TRUE(sameBits(all.data(), &reference.frames[0].left, all.size()));
        EXPECT_TRUE(song->finished());
        EXPECT_EQ(song->render(const_cast<float*>(all.data()), 10), 0u);
    }
}

TEST(ApiSong, EndedTurnsTrueExactlyAtTheEndFrameAndFollowsTheLatency)
{
    auto song = load(richSong().image());
    const int64_t length = song->lengthFrames();
    ASSERT_EQ(song->seek(length - 1).code, ErrorCode::none);
    EXPECT_FALSE(song->ended());
    EXPECT_FALSE(song->position().ended);
    float frame[2];
    ASSERT_EQ(song->render(frame, 1), 1u);
    EXPECT_EQ(song->frame(), length);
    EXPECT_TRUE(song->ended());
    EXPECT_TRUE(song->position().ended);
    EXPECT_EQ(song->position().pattern, 255);
    EXPECT_FALSE(song->ended(1)); // the listener is one frame behind
    EXPECT_FALSE(song->finished());
}

TEST(ApiSong, PullingInOddPiecesGivesTheProgramsBlocksFloatAndInt16)
{
    const std::vector<uint8_t> image = richSong().image();
    ReferenceRun reference;
    ASSERT_TRUE(reference.play(image));
    const size_t total = reference.frames.size();

    const size_t pieces[] = {1, 7, 441, 2047, 2049, 3, 4096, 1000, 2048, 13};
    {
        auto song = load(image);
        std::vector<float> pulled;
        std::vector<float> piece(2 * 4096);
        for (size_t k = 0; pulled.size() < 2 * total; ++k) {
            const size_t n = song->render(piece.data(), pieces[k % std::size(pieces)]);
            ASSERT_GT(n, 0u);
            pulled.insert(pulled.end(), piece.begin(), piece.begin() + ptrdiff_t(2 * n));
        }
        EXPECT_TRUE(sameBits(pulled.data(), &reference.frames[0].left, 2 * total));
        EXPECT_TRUE(song->finished());
    }
    {
        auto song = load(image);
        std::vector<int16_t> pulled;
        std::vector<int16_t> piece(2 * 4096);
        for (size_t k = 0; pulled.size() < 2 * total; ++k) {
            const size_t n = song->render(piece.data(), pieces[(k + 3) % std::size(pieces)]);
            ASSERT_GT(n, 0u);
            pulled.insert(pulled.end(), piece.begin(), piece.begin() + ptrdiff_t(2 * n));
        }
        // The program converts each block in place.
        std::vector<StereoFrame> blocks = reference.frames;
        std::vector<int16_t> expected;
        for (size_t b = 0; b < total; b += blockFrames) {
            unsigned char* bytes = reinterpret_cast<unsigned char*>(blocks.data() + b);
            convertBlockToPcm16(bytes);
            const int16_t* pcm = reinterpret_cast<const int16_t*>(bytes);
            expected.insert(expected.end(), pcm, pcm + 2 * blockFrames);
        }
        EXPECT_EQ(pulled, expected);
    }
}

TEST(ApiSong, SeekLandsOnTheSamplesOfContinuousPlayback)
{
    auto song = load(richSong().image());
    const std::vector<float> continuous = renderAll(*song);
    const int64_t total = int64_t(continuous.size() / 2);
    const int64_t length = song->lengthFrames();
    const int64_t breakTarget = song->rowFrame(1, 12);
    ASSERT_GT(breakTarget, 0);

    // Forward and backward, onto block edges, rows and the end.
    // 6200 lies back inside the block that holds 7097, where the seek from 4097 left off.
    const int64_t targets[] = {5000, 1, 2047, 2048, breakTarget + 300, 4097, 6200, breakTarget, length - 1, length, 0};
    for (const int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(song->seek(target).ok());
        EXPECT_EQ(song->frame(), target);
        std::vector<float> after(2 * 3000);
        const size_t n = song->render(after.data(), 3000);
        EXPECT_EQ(int64_t(n), std::min<int64_t>(3000, total - target));
        EXPECT_TRUE(sameBits(after.data(), continuous.data() + 2 * target, 2 * n));
    }

    ASSERT_TRUE(song->seek(total + 5000).ok()); // beyond what the song plays: finished
    EXPECT_TRUE(song->finished());
    EXPECT_EQ(song->frame(), total);
    EXPECT_EQ(song->seek(-1).code, ErrorCode::invalidArgument);
}

// A backward seek starts the song again; whatever the devices kept from playing on must not
// leak into the new pass. The built-in song has the master device, the pad generator's voices
// and echo and reverb tails in play within its first seconds.
TEST(ApiSong, BackwardSeekAfterPlayingOnIsExactWithTheMasterDevice)
{
    Error error;
    std::unique_ptr<Song> song = Song::loadBuiltin(&error);
    ASSERT_TRUE(song) << error.message;
    const size_t firstPass = 6 * 44100;
    std::vector<float> continuous(2 * firstPass);
    ASSERT_EQ(song->render(continuous.data(), firstPass), firstPass);
    std::vector<float> later(2 * 3 * 44100);
    song->render(later.data(), 3 * 44100); // on past the point, so the tails differ from the start's

    for (const int64_t target : {int64_t(0), int64_t(2 * 44100 + 777)}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(song->seek(target).ok());
        const size_t count = firstPass - size_t(target);
        std::vector<float> again(2 * count);
        ASSERT_EQ(song->render(again.data(), count), count);
        EXPECT_TRUE(sameBits(again.data(), continuous.data() + 2 * target, 2 * count));
    }
}

TEST(ApiSong, SeekToRowLandsWhereTheRowFirstBegins)
{
    SongSketch sketch = richSong();
    auto song = load(sketch.image());
    // Row 12 of order 1 is where the break lands; rows 0..11 of order 1 and all of order 2 (a
    // skip marker) never play; rows 41.. of order 0 are broken away from.
    const int64_t rowTicks = 6;
    EXPECT_EQ(song->rowFrame(0, 0), 0);
    EXPECT_EQ(song->rowFrame(0, 9), 8 * rowTicks * 882 + 1 * rowTicks * 735);
    EXPECT_EQ(song->rowFrame(1, 11), -1);
    EXPECT_EQ(song->rowFrame(0, 41), -1);
    EXPECT_EQ(song->rowFrame(2, 0), -1);
    EXPECT_EQ(song->rowFrame(1, 12), 8 * rowTicks * 882 + 33 * rowTicks * 735);

    EXPECT_EQ(song->seekToRow(1, 11).code, ErrorCode::rowNotPlayed);
    EXPECT_EQ(song->seekToRow(256, 0).code, ErrorCode::invalidArgument);
    EXPECT_EQ(song->seekToRow(0, 64).code, ErrorCode::invalidArgument);
    ASSERT_TRUE(song->seekToRow(1, 12).ok());
    EXPECT_EQ(song->frame(), song->rowFrame(1, 12));
    const Position at = song->position();
    EXPECT_EQ(at.order, 1);
    EXPECT_EQ(at.row, 12);
    EXPECT_EQ(at.tick, 0);
    EXPECT_EQ(at.tempo, 150);
    EXPECT_DOUBLE_EQ(at.rowPosition, 12.0);
}

TEST(ApiSong, PositionFollowsTicksAndLatency)
{
    SongSketch sketch;
    sketch.command(0, 1, 0, tempoCommand, 150);
    auto song = load(sketch.image());
    // Row 0: six ticks of 882 frames; row 1 onwards: 735.
    struct Case {
        int64_t frame;
        int row;
        int tick;
        double rowPosition;
    };
    const Case cases[] = {
        {0, 0, 0, 0.0},
        {441, 0, 0, 0.5 / 6},
        {882 * 6 - 1, 0, 5, (5 + 881.0 / 882) / 6},
        {882 * 6, 1, 0, 1.0},
        {882 * 6 + 735 * 3 + 245, 1, 3, 1 + (3 + 245.0 / 735) / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_TRUE(song->seek(c.frame + 1000).ok());
        const Position heard = song->position(1000);
        EXPECT_EQ(heard.frame, c.frame);
        EXPECT_EQ(heard.order, 0);
        EXPECT_EQ(heard.pattern, 0);
        EXPECT_EQ(heard.row, c.row);
        EXPECT_EQ(heard.tick, c.tick);
        EXPECT_EQ(heard.speed, 6);
        EXPECT_EQ(heard.tempo, c.row == 0 ? 125 : 150);
        EXPECT_NEAR(heard.rowPosition, c.rowPosition, 1e-12);
        EXPECT_FALSE(heard.ended);
    }
    // A latency reaching before the song's start answers for frame 0; a negative one counts as 0.
    ASSERT_TRUE(song->seek(100).ok());
    EXPECT_EQ(song->position(5000).frame, 0);
    EXPECT_EQ(song->position(-5).frame, 100);
}

TEST(ApiSong, RowEventsArriveWhenTheListenerReachesTheRow)
{
    SongSketch sketch = richSong();
    auto song = load(sketch.image());
    constexpr int64_t latency = 3000;
    std::vector<RowEvent> events;
    float piece[2 * 100];
    while (song->render(piece, 100) > 0) {
        RowEvent event;
        while (song->nextRow(event, latency)) {
            // Handed out in the first piece in which the heard frame has reached the row.
            EXPECT_LE(event.frame, song->frame() - latency);
            EXPECT_GT(event.frame, song->frame() - latency - 100);
            events.push_back(event);
        }
    }
    EXPECT_EQ(song->droppedRows(), 0);
    // Rows 0..40 of order 0, 12..63 of order 1, 0..63 of order 3; nothing past the end.
    ASSERT_EQ(events.size(), 41u + 52u + 64u);
    for (const RowEvent& event : events) {
        EXPECT_EQ(event.frame, song->rowFrame(event.order, event.row));
        EXPECT_EQ(event.pattern, event.order);
        for (int c = 0; c < RowEvent::channels; ++c) {
            const PatternCell& stored = sketch.cell(event.pattern, event.row, c);
            const Cell& cell = event.cells[c];
            EXPECT_TRUE(cell.note == stored.note && cell.instrument == stored.instrument &&
                        cell.volume == stored.volume && cell.command == stored.command && cell.info == stored.info);
        }
    }
    const RowEvent& parameters = events[41 + 30 - 12];
    EXPECT_EQ(parameters.order, 1);
    EXPECT_EQ(parameters.row, 30);
    EXPECT_TRUE(cellSetsGlobalParameter(parameters.cells[3]));
    EXPECT_EQ(parameters.cells[3].info, 7);
    EXPECT_TRUE(cellSetsChannelParameter(events[41 + 31 - 12].cells[3]));
    EXPECT_TRUE(cellHasNote(events[0].cells[0]));
    EXPECT_EQ(events[9].tempo, 150); // row 8 set it; the event shows the row's own tempo
    EXPECT_EQ(events[8].tempo, 150);
    EXPECT_EQ(events[7].tempo, 125);
}

TEST(ApiSong, RowQueueDropsTheOldestAndASeekStartsWithTheRowInProgress)
{
    SongSketch sketch;
    sketch.patternCount = 9;
    sketch.orders = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    sketch.speed = 1;
    auto song = load(sketch.image());
    renderAll(*song);
    EXPECT_EQ(song->droppedRows(), 9 * 64 - 512);
    RowEvent event;
    ASSERT_TRUE(song->nextRow(event));
    EXPECT_EQ(event.order * 64 + event.row, 9 * 64 - 512);

    const int64_t target = song->rowFrame(3, 10) + 100;
    ASSERT_TRUE(song->seek(target).ok());
    EXPECT_EQ(song->droppedRows(), 0);
    ASSERT_TRUE(song->nextRow(event));
    EXPECT_EQ(event.order, 3);
    EXPECT_EQ(event.row, 10);
    EXPECT_FALSE(song->nextRow(event)); // row 11 begins 782 frames later
}

TEST(ApiSong, RepeatForeverStartsAgainWhereTheSongWouldEnd)
{
    const std::vector<uint8_t> image = richSong().image();
    const int64_t length = load(image)->lengthFrames(); // gone again before the reference plays
    const int blocks = int(length / blockFrames) + 40;
    ReferenceRun reference;
    ASSERT_TRUE(reference.play(image, blocks));

    auto song = load(image);
    song->setRepeat(Repeat::forever);
    EXPECT_EQ(song->repeat(), Repeat::forever);
    std::vector<float> pulled(size_t(2 * blocks * blockFrames));
    ASSERT_EQ(song->render(pulled.data(), size_t(blocks * blockFrames)), size_t(blocks * blockFrames));
    EXPECT_TRUE(sameBits(pulled.data(), &reference.frames[0].left, pulled.size()));
    EXPECT_FALSE(song->finished());
    EXPECT_FALSE(song->ended());

    ASSERT_TRUE(song->seek(length).ok());
    const Position again = song->position();
    EXPECT_EQ(again.order, 0);
    EXPECT_EQ(again.row, 0);
    EXPECT_EQ(again.tempo, 200); // the tempo carries over from the end of the song
    EXPECT_FALSE(again.ended);
}

// Playing forever, nothing ends a seek but its target: one beyond an hour of rendering is
// refused before anything is rendered; once, the same target lands at the end.
TEST(ApiSong, ForeverSeekBeyondTheRenderLimitIsRefused)
{
    auto song = load(SongSketch{}.image());
    song->setRepeat(Repeat::forever);
    ASSERT_TRUE(song->seek(3 * song->lengthFrames() + 100).ok());
    const int64_t landed = song->frame();
    const int64_t blockEnd = landed - landed % blockFrames + blockFrames;
    for (const int64_t target : {INT64_MAX, blockEnd + Song::seekRenderLimit + 1}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(song->seek(target).code, ErrorCode::invalidArgument);
        EXPECT_EQ(song->frame(), landed);
    }
    song->setRepeat(Repeat::once);
    ASSERT_TRUE(song->seek(INT64_MAX).ok());
    EXPECT_TRUE(song->finished());
}

// Played once, a seek stops at the end of the song, but a song of a few hundred bytes can last
// days (this one 82 minutes, at speed 255 and tempo 33): beyond an hour of rendering, a seek by
// frame or by row is refused before anything is rendered, as playing forever.
TEST(ApiSong, OnceSeekBeyondTheRenderLimitIsRefused)
{
    SongSketch sketch;
    sketch.patternCount = 4;
    sketch.orders = {0, 1, 2, 3};
    sketch.speed = 255;
    sketch.tempo = 33;
    sketch.note(0, 0, 0, 48);
    auto song = load(sketch.image());
    ASSERT_GT(song->lengthFrames(), Song::seekRenderLimit + blockFrames);
    EXPECT_EQ(song->seek(INT64_MAX).code, ErrorCode::invalidArgument);
    EXPECT_EQ(song->seek(Song::seekRenderLimit + blockFrames + 1).code, ErrorCode::invalidArgument);
    EXPECT_EQ(song->seekToRow(3, 63).code, ErrorCode::invalidArgument);
    EXPECT_EQ(song->frame(), 0);
    EXPECT_EQ(song->seekToRow(0, 1).code, ErrorCode::none);
    EXPECT_EQ(song->frame(), song->rowFrame(0, 1));
}

TEST(ApiSong, OnceAfterALaterPassPlaysThatPassToItsEnd)
{
    auto song = load(richSong().image());
    song->setRepeat(Repeat::forever);
    const int64_t length = song->lengthFrames();
    ASSERT_TRUE(song->seek(length + 20000).ok());
    song->setRepeat(Repeat::once);
    renderAll(*song);
    EXPECT_TRUE(song->finished());
    // The second pass starts at tempo 200 (551 frames a tick) until row 8 sets 150 again.
    const int64_t secondEnd = 2 * length - 8 * 6 * (882 - 551);
    const int64_t behind = song->frame() - secondEnd;
    EXPECT_TRUE(song->ended(behind));
    EXPECT_FALSE(song->ended(behind + 1));
}

// Where an image's rows came from in its S3M is a chunk of its chunk list, read with every
// bound checked: a chunk that does not hold together is passed over, and the positions are
// then the image's own, as for an image that never had one.
TEST(ApiSong, AMapOfTheS3msRowsThatDoesNotHoldTogetherIsPassedOver)
{
    auto withMap = [](std::vector<uint8_t> body) {
        SongSketch sketch;
        sketch.notesThroughout();
        std::vector<uint8_t> image = sketch.image();
        const uint32_t offset = uint32_t(image.size());
        const std::vector<uint8_t> list = writer::encodeChunkList({writer::Chunk{"SPOS", std::move(body)}});
        image.insert(image.end(), list.begin(), list.end());
        for (int k = 0; k < 4; ++k)
            image[size_t(54 + k)] = uint8_t(offset >> (8 * k));
        return image;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        bool present;
    };
    const Case cases[] = {
        {"one slot", {1, 6, 125, 0, 2, 0, 1, 0, 7, 3, 0, 0}, true},
        {"cut short", {1, 6, 125, 0, 2, 0, 1, 0, 7}, false},
        {"another version", {2, 6, 125, 0, 2, 0, 1, 0, 7, 3, 0, 0}, false},
        {"neither slots nor rows", {1, 6, 125, 0, 2, 0, 0, 0, 0, 0}, false},
        {"both slots and rows", {1, 6, 125, 0, 2, 0, 1, 0, 7, 3, 1, 0, 0, 0, 7, 3, 0}, false},
        {"rows not ascending", {1, 6, 125, 0, 2, 0, 0, 0, 2, 0, 5, 0, 0, 0, 1, 5, 0, 0, 0, 2}, false},
        {"more slots than orders", {1, 6, 125, 0, 2, 0, 0xFF, 0xFF, 7, 3, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = withMap(c.body);
        auto song = load(image);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->info().fromS3m, c.present);
        std::vector<float> block(2 * 2048);
        song->render(block.data(), 2048);
        const Position at = song->position(0);
        EXPECT_EQ((std::array{at.s3mOrder, at.s3mPattern, at.s3mRow}),
                  c.present ? (std::array{7, 3, at.row}) : (std::array{at.order, at.pattern, at.row}));
    }
}

TEST(ApiSong, LoadReportsErrorsAsValuesAndSongsCoexist)
{
    Error error;
    EXPECT_EQ(Song::load(nullptr, 10, &error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::invalidArgument);
    EXPECT_EQ(Song::load(nullptr, 0, &error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::invalidArgument);
    const uint8_t garbage[40] = {1, 2, 3};
    EXPECT_EQ(Song::load(garbage, sizeof garbage, &error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::loadFailed);
    EXPECT_NE(std::string(error.message), "");
    EXPECT_EQ(Song::load(garbage, 0, &error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::loadFailed);

    const std::vector<uint8_t> image = SongSketch{}.image();
    auto first = Song::load(image.data(), image.size(), &error);
    ASSERT_TRUE(first) << error.message;
    EXPECT_TRUE(error.ok());
    auto second = Song::loadBuiltin(&error); // songAlreadyLoaded is never returned any more
    EXPECT_TRUE(second) << error.message;
    EXPECT_TRUE(error.ok());
    first.reset();

    // A null buffer writes nothing.
    EXPECT_EQ(second->render(static_cast<float*>(nullptr), 100), 0u);
    EXPECT_EQ(second->frame(), 0);
}

} // namespace
} // namespace tinysong

// tinysong.h: the tinysong player, embedded in a program of your own.
//
// ---------------------------------------------------------------------------------------------
// THE MODEL
//
// A Song is one loaded module image together with the whole replay state. You pull sound from
// it: every render() call hands out the next frames of one continuous stream, 44,100 frames a
// second, stereo, interleaved left then right, as 32-bit float or as signed 16-bit. Ask for any
// number of frames per call. Inside, the song is still rendered in blocks of 2048 frames, as
// the tinysong program renders them (where a block starts changes how its tails and ramps
// round), and you are handed pieces of those blocks: the samples are bit for bit what the
// program plays, whatever sizes you pull in.
//
// Time is counted in frames from the start of the song: song frame 0 is the song's first
// sample. The "current frame" is the frame the next render() call will hand out first. Your
// output adds latency: the listener hears a frame some time after you pulled it. Every query
// that is about "now" therefore takes latencyFrames, the number of frames you have pulled but
// the listener has not heard yet (queued in your output plus the device's own buffer), and
// answers for frame (current frame - latencyFrames). Pass 0 to ask about the current frame.
//
// What you can ask:
// - position(latency): order, pattern, row, tick, tempo, and a fractional row that moves
//   smoothly through each row, for animation.
// - nextRow(event, latency): the rows of the song as events, each with its 32 pattern cells,
//   handed out when the listener reaches them. Notes and the device-parameter commands
//   0x80..0xE4 that songs carry for their visuals are in the cells.
// - lengthFrames(): the exact length of the song (see "THE END OF THE SONG").
// - seek(frame), seekToRow(order, row): jump, landing on exactly the samples that continuous
//   playback has there. A seek back renders the song again from its start (up to seconds of
//   CPU) until the song keeps seek snapshots: call prepareSeeking() after loading (or
//   setSeekSnapshots()) for seeks in milliseconds (see SEEKING).
// - setRepeat(once or forever), ended(latency), finished().
//
// ---------------------------------------------------------------------------------------------
// EXAMPLE
//
//   tinysong::Error error;
//   std::unique_ptr<tinysong::Song> song = tinysong::Song::loadBuiltin(&error);
//   if (!song) { std::fprintf(stderr, "%s\n", error.message); return 1; }
//   song->prepareSeeking();                              // only if you will seek back
//   int16_t pcm[1024 * 2];
//   while (size_t frames = song->render(pcm, 1024)) {
//       queueToYourOutput(pcm, frames);                    // your audio output
//       int64_t latency = framesQueuedInYourOutput();
//       tinysong::RowEvent row;
//       while (song->nextRow(row, latency)) onRow(row);    // in time with the sound
//       drawAt(song->position(latency).rowPosition);       // smooth animation
//   }
//
// ---------------------------------------------------------------------------------------------
// SEVERAL SONGS
//
// Every Song owns all of its state, the master effects' included, so any number can exist at
// once (a crossfade, the next tune loaded ahead), each loaded, rendered and destroyed on its
// own thread if you like. What they share is read-only once built: the filter bank's classes
// and the pad generator's waveform, which a load builds under a lock while other songs go on
// rendering. ErrorCode::songAlreadyLoaded keeps its value but is no longer returned.
//
// ---------------------------------------------------------------------------------------------
// THREADS AND OWNERSHIP
//
// - A Song is not thread-safe. Calls on it, const ones included, must not overlap. If you
//   render on an audio thread (an audio callback), make every call from another thread under
//   the same lock that the callback runs under (with SDL2: SDL_LockAudioDevice). Calls are
//   short: render() costs the rendering of the blocks it needs, the queries cost nothing worth
//   mentioning; seek() takes milliseconds with snapshots, up to seconds without (see SEEKING).
// - Loading copies what it needs: the image bytes may be freed as soon as load() returns.
// - The Song owns all of its memory and frees it when destroyed. Loading allocates: a few
//   megabytes for the replay state, the song's decoded samples and the note cache (at most
//   24 MB unless set; see NOTE CACHE). The resampler's filter
//   bank (128 ratio classes of windowed-sinc coefficients, one per semitone of pitch ratio) is
//   256 MB of address space that the first load in a process reserves and that stays for the
//   life of the process, untouched but for the classes built into it: each load builds the
//   classes its song's notes can reach, on all cores, before it returns (about 1 MB each, 2 MB
//   in a TINYSONG_EXACT_DOT build; the built-in song needs 9), and they stay built for later
//   songs. render(), the queries, setRepeat() and seeks forward allocate nothing; they are fit
//   for a real-time audio callback. A seek further back than the block being handed out
//   allocates nothing either, but without a seek snapshot (see SEEKING) it renders the song
//   again from its start. (Should a voice need a class that the
//   load did not foresee, render() builds it into the reserved memory on first use: a few
//   milliseconds, nothing allocated.)
// - No function throws. Failures are returned as Error values whose message says what went
//   wrong; every function states what it does with bad arguments.
// - Rendering switches the floating-point mode to round-to-nearest with all exceptions masked
//   for the duration of the call and restores yours before returning.
//
// ---------------------------------------------------------------------------------------------
// THE END OF THE SONG
//
// A song ends when its order list is exhausted: the sequencer raises its end flag at the start
// of the row that would follow the last row of the last playable order (or of the row a
// pattern break jumps to out of the last order). Two guards end it too: entering an order a
// second time, and starting the same row of a pattern orderCount × 64 times.
//
// The end of the song is the first frame of the tick at whose row start the end flag is
// raised. lengthFrames() is that frame. It is exact, not an estimate: it is computed at load
// by running the sequencer and the command stage of every row over the whole song, without
// mixing, adding up the length of every tick. That is enough because in this player nothing
// but the tempo command changes the length of a tick (a tick lasts 44100 × 640 div
// (tempo × 256) frames), no command changes the speed (ticks per row), and only the pattern
// break and the order list steer the song, all of which the walk runs as playback does.
//
// With Repeat::once, render() goes on past the end to the end of the 2048-frame block that
// contains it, as the tinysong program does: the voices ring on into that last block over the
// empty rows beyond the end. After it,
// render() returns 0 and finished() is true. ended(latency) tells whether the listener has
// reached the end itself. With Repeat::forever the song starts again at its first order where
// it would have ended, and render() never stops; tempo and global volume carry over from the
// end of the song into the next pass, as the song left them.
//
// ---------------------------------------------------------------------------------------------
// SEEKING
//
// A seek lands exactly: the voices' tails, the ramps and the effects' echoes at the target
// depend on everything played before it, so there is no shortcut but the song's own state.
// The song therefore keeps seek snapshots: copies of everything playing changes (sequencer,
// voices, gains, the devices' states; the song data, its samples and the filter bank are
// never copied) at every 8 blocks (16,384 frames, 0.37 s) of its first pass. A seek restores
// the latest snapshot at or before its target (when that is nearer than where the song
// stands) and renders on from there, without output, to the target: at most 8 blocks of
// rendering instead of everything from the start of the song. The result is bit for bit the
// same.
//
// Memory: one snapshot takes seekSnapshots().bytesPerSnapshot, about 390 KB for a song with
// the master device (its two echo lines alone hold 280 KB of sound still to come back) and
// some 30 KB for one without; the built-in song's 400 take 150 MB. It is reserved in one
// piece, for every snapshot point of the first pass, by setSeekSnapshots() or
// prepareSeeking(), never by render() or a seek, and written through at
// once (the system's first touch of fresh pages costs more than the copies), so that taking a
// snapshot later never waits for the system. Snapshots
// are taken as rendering passes their points: render() and seeks copy the state there (every
// 0.37 s of song) into the reserved memory, so render() still
// allocates nothing and stays fit for an audio callback. A song that is never asked to keeps
// nothing, and seeks as it always has. With the budget (256 MB unless set) too small for the
// song's first pass at the interval, the interval is doubled until it fits. Later passes of a
// Repeat::forever song are not kept: a seek into them renders from the end of the first pass
// or from where the song stands, whichever is nearer.
//
// Changing the repeat mode discards the snapshots (their counters belong to the mode), as does
// setSeekSnapshots(). After setSeekSnapshots() the first seek to a point renders to it as a
// seek always has; every point it or playback passes is kept, so a song that has been played
// or seeked through once seeks anywhere in milliseconds. To have that from the start, call
// prepareSeeking() after loading: it renders the whole first pass once (about a second for
// the built-in song).
//
// ---------------------------------------------------------------------------------------------
// NOTE CACHE
//
// Most of rendering is resampling: every voice read through a 128-tap filter, frame after
// frame. In this player a note's pitch never changes while it plays, so a note played again
// (the same instrument at the same pitch from the same start) gives the same frames, bit for
// bit, and tracker songs repeat their notes all the time. So each song keeps what the resampler
// produced, note by note, and copies it when the note comes again: the output is the same bits
// as without it, only made faster (the built-in song renders more than twice as fast).
//
// Memory: defaultNoteCacheBudget (24 MB), reserved in one piece and written through at load,
// so that render() allocates nothing and never waits for the system's first touch of a page;
// setNoteCacheBudget() sets another (0 turns the cache off). The budget is an upper limit: the
// load runs the song's ticks once without mixing to count what its notes can fill in a pass
// (a few milliseconds), and no more than that is reserved (a short song with few notes takes
// a few megabytes). The built-in song's notes fit in the default; a song with more keeps the
// notes that keep coming back. A seek snapshot does not
// copy the cache, which holds nothing that changes the output. The small Windows builds leave
// the cache out (their budget is always 0).
//
// ---------------------------------------------------------------------------------------------
// LOAD BUDGET
//
// A module image is small, but it describes much more: sample data is decoded and synthesised
// at load, and many instruments may point at the same data. So a load has a budget, far above
// what real songs need (the built-in song takes about 8 MB and 2 million synthesis steps):
// 256 MB for the decoded samples, their playing planes, the parsed partial streams and the
// devices' parameters together, and 2^28 steps of partial-stream synthesis (some two seconds
// of one core), fewer for images under 128 KB. An image that asks for more is
// refused with ErrorCode::tooLarge before the memory is taken or the work done. Running out of
// memory within the budget is ErrorCode::outOfMemory, never loadFailed.
//
// ---------------------------------------------------------------------------------------------

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tinysong {

enum class ErrorCode {
    none = 0,
    invalidArgument, // a null image, a size beyond 2 GB, a negative frame, an order or row out of range,
    // a seek that would render more than Song::seekRenderLimit frames (Repeat::forever)
    loadFailed, // the bytes are not a module image that tinysong can load
    songAlreadyLoaded, // no longer returned: songs may coexist (see SEVERAL SONGS); kept for its value
    outOfMemory, // memory ran out while loading; the image itself may be fine
    rowNotPlayed, // seekToRow: the song never plays that row (skipped, broken away from, or past the end)
    tooLarge, // the image asks for more than the load budget (see LOAD BUDGET), or loadFile: the
    // file is larger than any module image (64 MiB)
    fileError, // loadFile: the file cannot be opened or read (missing, no permission, a folder)
};

// The outcome of an operation: code none and an empty message when it succeeded. The message
// is a static string; it never needs freeing.
struct Error {
    ErrorCode code = ErrorCode::none;
    const char* message = "";

    bool ok() const { return code == ErrorCode::none; }
};

enum class Repeat {
    once, // play the song to its end, then stop (the default, as the tinysong program plays)
    forever, // start again at the first order where the song would end; render() never stops
};

// Where the song is at one frame. Orders, patterns, rows and ticks here, in RowEvent, in
// seekToRow() and rowFrame() are the module image's own. An image that tinysong-pack made from
// an S3M is laid out in play order (pattern slot k is what order k plays), and a song with
// speed changes, delays, loops or volume slides on a finer row grid (its report says so: "row
// grid"), so they are the packed song's rows and orders then, not the S3M's.
struct Position {
    int64_t frame; // the song frame this position describes
    int32_t order; // index in the order list
    int32_t pattern; // pattern number of that order; 255 at and past the end of the song
    int32_t row; // 0..63
    int32_t tick; // 0..speed - 1: ticks since the row began
    int32_t speed; // ticks per row
    int32_t tempo; // beats per minute: a tick lasts 44100 × 640 div (tempo × 256) frames
    double rowPosition; // row + the part of the row played, in [row, row + 1): moves evenly through every tick
    bool ended; // the frame is at or past the end of the song
    // The same place in the S3M that tinysong-pack made the image from, as a tracker shows it:
    // its order, pattern and row, and the ticks since that row began (rows of a finer grid
    // count on as ticks). An image that does not say where it came from (SongInfo::fromS3m
    // false) gives its own order, pattern, row and tick here. At and past the end of the song:
    // the S3M's order count, pattern 255, row 0, tick 0.
    int32_t s3mOrder;
    int32_t s3mPattern;
    int32_t s3mRow;
    int32_t s3mTick;
};

// One pattern cell, as the song stores it.
struct Cell {
    static constexpr uint8_t noteRelease = 253;
    static constexpr uint8_t noteCut = 254;
    static constexpr uint8_t noteNone = 255;

    uint8_t note; // 0..193: 12 per octave, 48 is middle C; 253 release, 254 cut, 255 none
    uint8_t instrument; // 1..99; 0 none
    uint8_t volume; // 0..64; 255 none
    uint8_t command; // 0 none; classic letters 1..26 (3 break, 15 offset, 17 retrigger, 20 tempo, 22 global volume);
        // 0x80..0xBF write global device parameter command - 0x80,
        // 0xC0..0xE4 write parameter command - 0xC0 of this channel's device
    uint8_t info; // the command's argument
};

inline bool cellHasNote(const Cell& cell)
{
    return cell.note < 194;
}
// Commands 0x80..0xBF: the song sets byte (command - 0x80) of the global device parameters.
inline bool cellSetsGlobalParameter(const Cell& cell)
{
    return cell.command >= 0x80 && cell.command <= 0xBF;
}
// Commands 0xC0..0xE4: the song sets byte (command - 0xC0) of the channel's device parameters.
inline bool cellSetsChannelParameter(const Cell& cell)
{
    return cell.command >= 0xC0 && cell.command <= 0xE4;
}

// One row of the song, as it starts playing.
struct RowEvent {
    static constexpr int channels = 32;

    int64_t frame; // the song frame at which the row begins
    int32_t order;
    int32_t pattern;
    int32_t row;
    int32_t tempo; // after the row's own tempo command, if it has one
    int32_t speed;
    Cell cells[channels]; // the row's cells, channel 0 first, exactly as stored in the song
    // The S3M's order, pattern and row that this image row plays (as Position's s3m fields),
    // and whether an S3M row begins with it: on a finer row grid an S3M row takes several image
    // rows, and only the first begins it (always true for an image without the S3M's rows).
    int32_t s3mOrder;
    int32_t s3mPattern;
    int32_t s3mRow;
    bool s3mRowStart;
};

// What the loaded song says about itself.
struct SongInfo {
    char name[29]; // the song's name, up to 28 bytes as stored (any bytes, control characters
        // included: make them printable before showing them), NUL-terminated
    int32_t orderCount; // entries in the order list
    int32_t initialSpeed; // ticks per row
    int32_t initialTempo; // beats per minute at the start
    int64_t lengthFrames; // as lengthFrames()

    // The same facts as values that Song::describe() and the tinysong program's --info print.
    int32_t channelCount; // pattern channels the song enables (0..32): the ones that can be heard
    uint32_t channelMask; // bit i set: pattern channel i is enabled
    uint32_t songMutedChannels; // bit i set: the song itself mutes channel i (its pan table); see setChannelMuted
    int32_t patternCount; // distinct patterns the order list plays
    int32_t instrumentCount; // instrument slots the image declares (1..99 usable), empty slots included
    int32_t initialGlobalVolume; // 0..64 as stored
    int32_t masterVolume; // 0..127
    bool stereo; // false: the mix is folded to mono
    bool customImage; // the player's own variant ("CRSM"/"CREM"), not a plain S3M-layout image
    bool masterDevice; // the master effects device finishes the mix
    // Made by tinysong-pack from an S3M, the image says where its rows came from: then the S3M's
    // order count, initial speed and tempo (the packed song's own may differ: a finer row grid
    // plays at 1 tick per row), and Position and RowEvent carry the S3M's orders and rows.
    bool fromS3m;
    int32_t s3mOrderCount; // 0 when not fromS3m
    int32_t s3mInitialSpeed;
    int32_t s3mInitialTempo;
    bool audible; // false when nothing of the song can ever be heard: no note on an enabled channel
        // of a played pattern, or no instrument with a sound; rendering it gives silence only

    // The parts of the player the image uses beyond the replay and the mixer, one bit each: what
    // a program built for this song alone needs (the Windows build's TINYSONG_SONG_PARTS).
    static constexpr uint32_t partDeltaPcm = 1u << 0;
    static constexpr uint32_t partImaAdpcm = 1u << 1;
    static constexpr uint32_t partPartialStreams = 1u << 2;
    static constexpr uint32_t partPad = 1u << 3; // the pad generator device
    static constexpr uint32_t partMasterEffects = 1u << 4; // the master effects device
    uint32_t parts;
};

// Per-channel peak levels (see Song::channelLevels).
struct ChannelLevels {
    float left[RowEvent::channels];
    float right[RowEvent::channels];
};

// ---- Seek snapshots (see SEEKING) ----------------------------------------------------------

// What the song keeps for seeking.
struct SeekSnapshots {
    int64_t bytesPerSnapshot; // the memory one snapshot of this song takes
    int64_t intervalFrames; // frames between snapshot points; 0 while none are reserved
    int64_t capacity; // snapshot points of the first pass reserved for; 0 while none
    int64_t taken; // snapshots taken so far
};

// The built-in song's module image (defined by the song's library; see Song::loadBuiltin).
extern const uint8_t builtinSong[];
extern const int32_t builtinSongSize;

class Song {
public:
    static constexpr int32_t sampleRate = 44100; // frames per second, always
    static constexpr int32_t blockFrames = 2048; // the rendering block (see THE MODEL)

    // Loads a module image from memory. Returns null on failure and, when error is not null,
    // says why: invalidArgument for a null image (whatever the size) or a size of 2^31 bytes
    // or more, loadFailed for bytes that are not a loadable image (cut short, malformed; or a
    // module of another format, an S3M not yet packed among them, which the message names),
    // tooLarge for an image beyond the load budget, outOfMemory when memory
    // ran out while loading (the image itself may be fine). The song starts at its beginning,
    // Repeat::once.
    static std::unique_ptr<Song> load(const void* image, size_t size, Error* error = nullptr) noexcept;

    // Loads a module image file, as load() does with its bytes (an S3M module must be packed
    // with tinysong-pack first). Besides load()'s errors: invalidArgument for a null path,
    // fileError when the file cannot be opened or read (missing, no permission, a folder),
    // tooLarge for a file over 64 MiB (no module image is that large; reading stops there). The
    // error message is static and does not name the file. Allocates; not for an audio thread.
    static std::unique_ptr<Song> loadFile(const char* path, Error* error = nullptr) noexcept;

    // Loads the song built into the tinysong program, as load() does. The song's image lives
    // in a library of its own (tinysong_song in the build), apart from the player: a program
    // that calls this links that library too.
    static std::unique_ptr<Song> loadBuiltin(Error* error = nullptr) noexcept;

    ~Song();
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;

    // Writes the next frames of the song to interleaved (2 × frames values, left then right)
    // and returns how many it wrote: frames, or fewer only when a Repeat::once song runs out
    // (then 0 from there on; see finished()). Float samples lie in [-1, 1]. The 16-bit samples
    // are the float ones as the tinysong program converts them: widened to double, times
    // 32767.5, rounded to nearest with halves to even, limited to -32768..32767. A null buffer
    // or 0 frames writes nothing and returns 0.
    size_t render(float* interleaved, size_t frames) noexcept;
    size_t render(int16_t* interleaved, size_t frames) noexcept;

    // The current frame: the song frame the next render() hands out first.
    int64_t frame() const noexcept;

    // The position at frame() - latencyFrames (a negative latency counts as 0). The answer
    // never lies before the start of the song, nor earlier than what the song still remembers:
    // the last 4096 ticks (at least 40 seconds; after a seek that restored a snapshot, at least
    // the 256 ticks, some 2.5 seconds, before the snapshot's point), so a latency beyond that is
    // answered as the oldest remembered tick. After a seek the frames before the landing point are those of
    // continuous playback, not the ones your output still plays from before the seek.
    Position position(int64_t latencyFrames = 0) const noexcept;

    // The exact length of the song in frames: the end of the song as defined above. Not
    // changed by the repeat mode, seeks or playback.
    int64_t lengthFrames() const noexcept;

    // Whether the listener, latencyFrames behind the current frame, has reached the end of the
    // song. Never true with Repeat::forever.
    bool ended(int64_t latencyFrames = 0) const noexcept;

    // Whether render() has nothing more to give: Repeat::once, and every frame up to the end
    // of the block in which the song ended has been handed out.
    bool finished() const noexcept;

    // Once or forever. Takes effect at the next tick not yet rendered, which lies at most one
    // block (2048 frames) after the current frame. A song whose end has been rendered already
    // (it ended, or ends within that block) stays ended: seek to play it again. Switching to
    // once during a later pass of a song that repeats plays that pass to its end.
    void setRepeat(Repeat repeat) noexcept;
    Repeat repeat() const noexcept;

    // Hands out the oldest row event not yet handed out whose row the listener has reached
    // (event.frame <= frame() - latencyFrames); false when there is none yet. Rows are queued
    // as they are rendered; the queue holds 512 rows, and when you do not collect them it drops
    // the oldest (see droppedRows()). The rows after the end of the song are not events. After
    // a seek the queue starts with the row in progress at the landing point.
    bool nextRow(RowEvent& event, int64_t latencyFrames = 0) noexcept;

    // Row events dropped because the queue was full, since load or the last seek.
    int64_t droppedRows() const noexcept;

    // Moves to song frame `frame`, so that render() continues with exactly the samples that
    // continuous playback has there. A frame past the end of what Repeat::once plays lands
    // finished. invalidArgument for a negative frame, and with Repeat::forever for a target
    // that takes more than seekRenderLimit frames of rendering to reach (the song stays where
    // it was; see below). A seek restores the latest seek snapshot at or before the target when
    // that lies beyond the block rendering would go on with, and renders from there (see
    // SEEKING); else seeking forward renders from the current frame to the target, and seeking
    // backward (further than the start of the 2048-frame block being handed out) renders
    // again from the start of the song, at full speed without output (the time grows with the
    // frames rendered).
    //
    // A song that repeats forever has no end to stop at: a far target (INT64_MAX, or a position
    // saved after hours of play) would keep seek() rendering for hours. Nor can such a target
    // be brought back into an earlier pass: every pass starts with the tempo, the global
    // volume, the voices and the effects' tails that the pass before left, so no pass is known
    // to repeat another bit for bit, and passes may even differ in length. So such a seek is
    // refused. With Repeat::once a seek renders at most to the end of the song; but a song of
    // a few hundred bytes can last days, so there too a seek that would render more than
    // seekRenderLimit frames to reach its target (or the end of the song, for a target beyond
    // it) is refused with invalidArgument, and the song stays where it was. Songs shorter than
    // an hour never meet the limit.
    Error seek(int64_t frame) noexcept;

    // The most frames one seek (any repeat mode) or one prepareSeeking() call renders: one hour
    // of song, some 30 seconds of one core for the built-in song. Counted from the end of the
    // buffered block for a seek forward, from the snapshot it restores, or from the start of
    // the song for one that starts the song again.
    static constexpr int64_t seekRenderLimit = int64_t(sampleRate) * 3600;

    // Moves to the first frame of the first time the song plays row `row` of order `order`
    // (frame rowFrame(order, row)), as seek() does, its limit included. invalidArgument for an
    // order outside 0..255 or a row outside 0..63, or for a row beyond seek()'s reach;
    // rowNotPlayed when the song never plays that row in its first pass.
    Error seekToRow(int32_t order, int32_t row) noexcept;

    // The song frame at which row `row` of order `order` first begins, or -1 when the song
    // never plays it (or the arguments are out of range).
    int64_t rowFrame(int32_t order, int32_t row) const noexcept;

    // ---- Seek snapshots (see SEEKING) ------------------------------------------------------

    static constexpr int64_t defaultSnapshotInterval = 8 * int64_t(blockFrames); // 0.37 s
    static constexpr int64_t defaultSnapshotBudget = int64_t(256) << 20; // 256 MB

    // Reserves the snapshots' memory now, one snapshot every intervalFrames (rounded up to
    // whole 2048-frame blocks) of the first pass, at most budgetBytes in all: when the song
    // needs more, the interval is doubled until it fits. A budget of 0 (or one too small for
    // a single snapshot) turns snapshots off: seeks render as without them. Drops the snapshots
    // taken so far. invalidArgument for an interval below 1 or a negative budget, outOfMemory
    // when the memory cannot be had (then snapshots stay off until set again). Not for an
    // audio callback: it allocates.
    Error setSeekSnapshots(int64_t intervalFrames, int64_t budgetBytes) noexcept;

    // Takes every snapshot of the first pass not yet taken, reserving the memory first if
    // needed: renders from the last snapshot before the first missing one through the first
    // pass (a second for the whole built-in song), at most seekRenderLimit frames of it per
    // call (a song longer than that is covered by further calls, each going on from the first
    // snapshot still missing, or as playback passes the points), then puts everything back as it stood, so
    // playback goes on exactly as it would have, the row queue and position included. After
    // it any seek within the first pass takes milliseconds. outOfMemory when the memory cannot
    // be had. Not for an audio callback.
    Error prepareSeeking() noexcept;

    SeekSnapshots seekSnapshots() const noexcept;

    // ---- Note cache (see NOTE CACHE) --------------------------------------------------------

    static constexpr int64_t defaultNoteCacheBudget = int64_t(24) << 20; // 24 MB

    // Drops the notes kept and reserves budgetBytes for the cache (a budget below one piece of a
    // note, 2 KB, keeps nothing; 0 turns it off). The output stays the same bits whatever the
    // budget, at any point of playback. invalidArgument for a negative budget, outOfMemory when
    // the memory cannot be had (then the cache stays off until set again). Not for an audio
    // callback: it allocates. A build without the cache (the small Windows builds) accepts any
    // budget that is not negative and keeps nothing.
    Error setNoteCacheBudget(int64_t budgetBytes) noexcept;
    // The budget in force: as last set (the default after loading), 0 when the cache is off or
    // not built, or when its memory could not be had.
    int64_t noteCacheBudget() const noexcept;

    SongInfo info() const noexcept;

    // ---- Repeat count, mutes and levels -------------------------------------------------
    // All of these allocate nothing and are fit for an audio callback, with the lock
    // described in THREADS AND OWNERSHIP.

    // How often the song plays: -1 forever (Repeat::forever), 0 once (Repeat::once, the
    // default), n > 0 the pass in progress and n passes more, then the song ends; a count
    // below -1 counts as -1. A pass ends where a song played once would end (see THE END OF
    // THE SONG) and playback goes on as Repeat::forever would, at the first order; tempo and
    // global volume carry over. The song ends at the end of the last pass, and render() runs
    // on to the end of that block as with Repeat::once. Counted from the pass in progress at
    // the next tick not yet rendered (at most one block after the current frame, as
    // setRepeat()), and from the start of the song after a seek that starts it again.
    // repeat() says once for any count of 0 or more, since such a song ends. A song whose end
    // has been rendered stays ended, as with setRepeat(). lengthFrames() stays the length of
    // one pass; with a count other than 0, seek() refuses targets beyond seekRenderLimit as
    // with Repeat::forever.
    void setRepeatCount(int32_t count) noexcept;
    // The count as last set (setRepeat(once) sets 0, setRepeat(forever) -1): it does not go
    // down as passes are played.
    int32_t repeatCount() const noexcept;

    // Mutes or unmutes pattern channel `channel` (0..31; invalidArgument outside) in the mix.
    // A muted channel is silent in the output from the start of the next block the song
    // renders: the first multiple of 2048 frames after the current frame, so at most 2048
    // frames (46 ms) later; before the first frame has been handed out (just after the load or
    // a seek to frame 0), from frame 0. Muting silences the channel's fading previous voice
    // (its background channel) too. The channel still plays on unheard: its notes, commands,
    // device note events and voices run as ever, so unmuting brings it back exactly where
    // continuous playback has it, and the song's position, length and rows do not change. The
    // master effects device is handed no input for it: its echoes and reverb of what the
    // channel played before ring out, nothing new enters them. A channel that the song itself
    // mutes (SongInfo::songMutedChannels) stays muted whatever is set here. Mutes stay set
    // across seeks; a seek back renders the song again with the mutes as they are now.
    Error setChannelMuted(int32_t channel, bool muted) noexcept;
    // Whether channel `channel` is muted through setChannelMuted; false outside 0..31.
    bool channelMuted(int32_t channel) const noexcept;

    // The peak level of each pattern channel over the frames that the last render() call
    // handed out (widened to whole 64-frame pieces of the 2048-frame blocks: at most 63 frames
    // more on each side). A value is the largest magnitude of the channel's left (or right)
    // samples, linear, 1.0 being full scale of the float output; it is taken where the channel
    // enters the master stage: its voice and its fading previous voice together, after note
    // volume, pan and channel volume, before the master effects device, the song's global and
    // master volume and the final clamp, so it may exceed 1.0, and a song's global-volume fade
    // does not show in it. A channel that is disabled or muted (by the song, or through
    // setChannelMuted from the moment it is muted, although the sound goes a block later)
    // reads 0; so does every channel after a render() that handed out nothing, and after a seek
    // until the next render(). Channel i is the cell column i of a RowEvent. Every block is
    // measured as it is rendered, so the first call already has the levels of the frames just
    // handed out.
    ChannelLevels channelLevels() const noexcept;

    // A report of the loaded image for people, several lines of text: variant, speed, tempo,
    // volumes, stereo or mono, the order list, channel settings with pans and mutes, the
    // pattern stream's event count, and one line per instrument (kind, encoding, frames, loop,
    // c2Speed, flags, bytes used, device slot). The song's name appears as stored, control
    // characters included. `image` and `size` must be the bytes the song
    // was loaded from (they supply what the player does not keep). When memory runs out for
    // the text, it returns an empty string and, when error is not null, outOfMemory.
    std::string describe(const void* image, size_t size, Error* error = nullptr) const noexcept;

private:
    struct State;
    explicit Song(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// Defined here, so that only a program that loads the built-in song needs its library.
inline std::unique_ptr<Song> Song::loadBuiltin(Error* error) noexcept
{
    return load(builtinSong, size_t(builtinSongSize), error);
}

} // namespace tinysong

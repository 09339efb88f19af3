// The C interface: every entry converts its arguments and results and forwards to Song. No
// exception leaves these functions: the Song interface throws none, and the only allocation
// here (the handle) is made without throwing.

#include "api/SongHandle.h"

#include <cstring>
#include <new>

namespace tinysong::capi {

// Each C++ error code is cast straight to the C enum in toC(), so the two must agree value by
// value; if one drifts, the build stops instead of a C caller getting the wrong error.
static_assert(int(ErrorCode::none) == TINYSONG_OK);
static_assert(int(ErrorCode::invalidArgument) == TINYSONG_INVALID_ARGUMENT);
static_assert(int(ErrorCode::loadFailed) == TINYSONG_LOAD_FAILED);
static_assert(int(ErrorCode::songAlreadyLoaded) == TINYSONG_SONG_ALREADY_LOADED);
static_assert(int(ErrorCode::outOfMemory) == TINYSONG_OUT_OF_MEMORY);
static_assert(int(ErrorCode::rowNotPlayed) == TINYSONG_ROW_NOT_PLAYED);
static_assert(int(ErrorCode::tooLarge) == TINYSONG_TOO_LARGE);
static_assert(int(ErrorCode::fileError) == TINYSONG_FILE_ERROR);
// Only the total size is checked here; tinysong_get_channel_levels copies the left and right
// arrays with memcpy, using the C struct's array sizes.
static_assert(sizeof(ChannelLevels) == sizeof(tinysong_levels));
static_assert(Song::seekRenderLimit == TINYSONG_SEEK_RENDER_LIMIT);

// The message pointer is handed over as it is, with no copy; Error messages are static texts, so a
// C caller may keep it after the song is freed.
tinysong_error toC(const Error& error)
{
    return tinysong_error{static_cast<tinysong_error_code>(error.code), error.message};
}

// The load's outcome is written first, so a failed load reports its own error. A handle is made
// only when there is a song. If the handle cannot be had, the outcome is replaced with out of
// memory, and the Song is destroyed when the unique_ptr goes out of scope.
tinysong_song* wrapSong(std::unique_ptr<Song> song, const Error& outcome, tinysong_error* error)
{
    if (error != nullptr)
        *error = toC(outcome);
    if (song == nullptr)
        return nullptr;
    // A nothrow allocation keeps bad_alloc out of the C interface; the braces zero the handle
    // before the song is moved in.
    tinysong_song* handle = new (std::nothrow) tinysong_song{};
    if (handle == nullptr) {
        if (error != nullptr)
            *error = tinysong_error{TINYSONG_OUT_OF_MEMORY, "not enough memory for the song"};
        return nullptr;
    }
    handle->song = std::move(song);
    return handle;
}

namespace {

// The error-returning entries give this for a null handle. Entries that return values give a
// neutral value instead (0, -1 or a zeroed struct).
tinysong_error noSong()
{
    return tinysong_error{TINYSONG_INVALID_ARGUMENT, "the song is null"};
}

} // namespace

} // namespace tinysong::capi

using tinysong::capi::noSong;
using tinysong::capi::toC;

extern "C" {

// Song::load clears result on success too, so wrapSong always writes a defined error, TINYSONG_OK
// included.
tinysong_song* tinysong_load(const void* image, size_t size, tinysong_error* error)
{
    tinysong::Error result;
    std::unique_ptr<tinysong::Song> song = tinysong::Song::load(image, size, &result);
    return tinysong::capi::wrapSong(std::move(song), result, error);
}

// Deleting null does nothing. Deleting a handle destroys its Song through the unique_ptr member.
void tinysong_free(tinysong_song* song)
{
    delete song;
}

size_t tinysong_render_float(tinysong_song* song, float* interleaved, size_t frames)
{
    return song != nullptr ? song->song->render(interleaved, frames) : 0;
}

size_t tinysong_render_int16(tinysong_song* song, int16_t* interleaved, size_t frames)
{
    return song != nullptr ? song->song->render(interleaved, frames) : 0;
}

// Renders in pieces of at most one block, so a long render can report progress and be stopped. For
// example, 5000 frames go as 2048, 2048 and 904, and progress sees 2048, 4096 and 5000. With
// frames 0 nothing renders and progress is never called.
size_t tinysong_render_ahead(tinysong_song* song, int16_t* interleaved, size_t frames, tinysong_progress progress,
                             void* user)
{
    if (song == nullptr || interleaved == nullptr)
        return 0;
    constexpr size_t piece = 2048; // one block: progress is reported as rendering moves on
    size_t done = 0;
    while (done < frames) {
        const size_t asked = frames - done < piece ? frames - done : piece;
        // Each frame is two interleaved samples, so the output pointer moves on by 2 * done.
        const size_t got = song->song->render(interleaved + 2 * done, asked);
        done += got;
        // Progress runs before the stop test, so even a short last piece, where the song ended,
        // reports the final count. A nonzero answer from progress ends the loop after that piece.
        const bool stopped = progress != nullptr && progress(user, done, frames) != 0;
        if (got < asked || stopped)
            break;
    }
    return done;
}

int64_t tinysong_frame(const tinysong_song* song)
{
    return song != nullptr ? song->song->frame() : 0;
}

// The fields are copied one by one because the C struct names them differently and holds ended as
// an int. A null song gives an all-zero position.
tinysong_position tinysong_get_position(const tinysong_song* song, int64_t latency_frames)
{
    tinysong_position result{};
    if (song == nullptr)
        return result;
    const tinysong::Position position = song->song->position(latency_frames);
    result.frame = position.frame;
    result.order = position.order;
    result.pattern = position.pattern;
    result.row = position.row;
    result.tick = position.tick;
    result.speed = position.speed;
    result.tempo = position.tempo;
    result.row_position = position.rowPosition;
    result.ended = position.ended ? 1 : 0;
    result.s3m_order = position.s3mOrder;
    result.s3m_pattern = position.s3mPattern;
    result.s3m_row = position.s3mRow;
    result.s3m_tick = position.s3mTick;
    return result;
}

// When no row is pending, 0 is returned and event is left untouched. Otherwise the cells are
// copied channel by channel into C cells.
int tinysong_next_row(tinysong_song* song, tinysong_row_event* event, int64_t latency_frames)
{
    if (song == nullptr || event == nullptr)
        return 0;
    tinysong::RowEvent row;
    if (!song->song->nextRow(row, latency_frames))
        return 0;
    event->frame = row.frame;
    event->order = row.order;
    event->pattern = row.pattern;
    event->row = row.row;
    event->tempo = row.tempo;
    event->speed = row.speed;
    for (int c = 0; c < TINYSONG_CHANNELS; ++c) {
        const tinysong::Cell& cell = row.cells[c];
        event->cells[c] = tinysong_cell{cell.note, cell.instrument, cell.volume, cell.command, cell.info};
    }
    event->s3m_order = row.s3mOrder;
    event->s3m_pattern = row.s3mPattern;
    event->s3m_row = row.s3mRow;
    event->s3m_row_start = row.s3mRowStart ? 1 : 0;
    return 1;
}

int64_t tinysong_dropped_rows(const tinysong_song* song)
{
    return song != nullptr ? song->song->droppedRows() : 0;
}

int64_t tinysong_length_frames(const tinysong_song* song)
{
    return song != nullptr ? song->song->lengthFrames() : 0;
}

int tinysong_ended(const tinysong_song* song, int64_t latency_frames)
{
    return song != nullptr && song->song->ended(latency_frames) ? 1 : 0;
}

int tinysong_finished(const tinysong_song* song)
{
    return song != nullptr && song->song->finished() ? 1 : 0;
}

// Every value other than TINYSONG_REPEAT_FOREVER plays once; a null song is ignored.
void tinysong_set_repeat(tinysong_song* song, tinysong_repeat repeat)
{
    if (song != nullptr)
        song->song->setRepeat(repeat == TINYSONG_REPEAT_FOREVER ? tinysong::Repeat::forever : tinysong::Repeat::once);
}

// A null song reads as playing once.
tinysong_repeat tinysong_get_repeat(const tinysong_song* song)
{
    if (song != nullptr && song->song->repeat() == tinysong::Repeat::forever)
        return TINYSONG_REPEAT_FOREVER;
    return TINYSONG_REPEAT_ONCE;
}

tinysong_error tinysong_seek(tinysong_song* song, int64_t frame)
{
    return song != nullptr ? toC(song->song->seek(frame)) : noSong();
}

tinysong_error tinysong_seek_to_row(tinysong_song* song, int32_t order, int32_t row)
{
    return song != nullptr ? toC(song->song->seekToRow(order, row)) : noSong();
}

// -1 for a null song matches what Song::rowFrame gives for a row the song never plays, so callers
// test a single value.
int64_t tinysong_row_frame(const tinysong_song* song, int32_t order, int32_t row)
{
    return song != nullptr ? song->song->rowFrame(order, row) : -1;
}

// The name is copied with the C struct's own size; Song::info has already ended it with a NUL
// after its 28 bytes.
tinysong_info tinysong_get_info(const tinysong_song* song)
{
    tinysong_info result{};
    if (song == nullptr)
        return result;
    const tinysong::SongInfo info = song->song->info();
    std::memcpy(result.name, info.name, sizeof result.name);
    result.order_count = info.orderCount;
    result.initial_speed = info.initialSpeed;
    result.initial_tempo = info.initialTempo;
    result.length_frames = info.lengthFrames;
    result.channel_count = info.channelCount;
    result.channel_mask = info.channelMask;
    result.song_muted_channels = info.songMutedChannels;
    result.pattern_count = info.patternCount;
    result.instrument_count = info.instrumentCount;
    result.initial_global_volume = info.initialGlobalVolume;
    result.master_volume = info.masterVolume;
    result.stereo = info.stereo ? 1 : 0;
    result.custom_image = info.customImage ? 1 : 0;
    result.master_device = info.masterDevice ? 1 : 0;
    result.audible = info.audible ? 1 : 0;
    result.from_s3m = info.fromS3m ? 1 : 0;
    result.s3m_order_count = info.s3mOrderCount;
    result.s3m_initial_speed = info.s3mInitialSpeed;
    result.s3m_initial_tempo = info.s3mInitialTempo;
    return result;
}

// ---- Loading from a file, repeat count, mutes and levels ------------------------------------

#if !defined(TINYSONG_NO_C_RUNTIME)
tinysong_song* tinysong_load_file(const char* path, tinysong_error* error)
{
    tinysong::Error result;
    std::unique_ptr<tinysong::Song> song = tinysong::Song::loadFile(path, &result);
    return tinysong::capi::wrapSong(std::move(song), result, error);
}
#endif

// The count is passed on unchanged; tinysong_set_repeat stands for -1 (forever) or 0 (once).
void tinysong_set_repeat_count(tinysong_song* song, int32_t count)
{
    if (song != nullptr)
        song->song->setRepeatCount(count);
}

int32_t tinysong_get_repeat_count(const tinysong_song* song)
{
    return song != nullptr ? song->song->repeatCount() : 0;
}

// Any nonzero muted value mutes. Song refuses channels outside 0..31 with invalid argument.
tinysong_error tinysong_set_channel_muted(tinysong_song* song, int32_t channel, int muted)
{
    return song != nullptr ? toC(song->song->setChannelMuted(channel, muted != 0)) : noSong();
}

int tinysong_get_channel_muted(const tinysong_song* song, int32_t channel)
{
    return song != nullptr && song->song->channelMuted(channel) ? 1 : 0;
}

// Song already reads a muted channel's level as 0 from the moment it is muted, before the mute is
// heard.
tinysong_levels tinysong_get_channel_levels(const tinysong_song* song)
{
    tinysong_levels result{};
    if (song == nullptr)
        return result;
    const tinysong::ChannelLevels levels = song->song->channelLevels();
    std::memcpy(result.left, levels.left, sizeof result.left);
    std::memcpy(result.right, levels.right, sizeof result.right);
    return result;
}

// ---- Seek snapshots ---------------------------------------------------------------------------

tinysong_error tinysong_set_seek_snapshots(tinysong_song* song, int64_t interval_frames, int64_t budget_bytes)
{
    // Song refuses an interval below 1 or a negative budget. When memory runs out, seeks still
    // work, only rendering from further back.
    return song != nullptr ? toC(song->song->setSeekSnapshots(interval_frames, budget_bytes)) : noSong();
}

// Reserves the snapshot memory now rather than on the first seek; only running out of memory is
// reported.
tinysong_error tinysong_prepare_seeking(tinysong_song* song)
{
    return song != nullptr ? toC(song->song->prepareSeeking()) : noSong();
}

// A null song gives zeros. Interval and capacity also read 0 while the pool is unreserved or
// snapshots are off.
tinysong_seek_snapshots tinysong_get_seek_snapshots(const tinysong_song* song)
{
    tinysong_seek_snapshots snapshots{};
    if (song == nullptr)
        return snapshots;
    const tinysong::SeekSnapshots kept = song->song->seekSnapshots();
    snapshots.bytes_per_snapshot = kept.bytesPerSnapshot;
    snapshots.interval_frames = kept.intervalFrames;
    snapshots.capacity = kept.capacity;
    snapshots.taken = kept.taken;
    return snapshots;
}

// ---- Note cache ------------------------------------------------------------------------------

static_assert(TINYSONG_DEFAULT_NOTE_CACHE_BUDGET == tinysong::Song::defaultNoteCacheBudget);

// A negative budget is refused. On out of memory the cache is left off, and the budget then reads
// 0.
tinysong_error tinysong_set_note_cache_budget(tinysong_song* song, int64_t budget_bytes)
{
    return song != nullptr ? toC(song->song->setNoteCacheBudget(budget_bytes)) : noSong();
}

int64_t tinysong_get_note_cache_budget(const tinysong_song* song)
{
    // 0 here cannot tell a null song from a cache that got no memory.
    return song != nullptr ? song->song->noteCacheBudget() : 0;
}

} // extern "C"

/* tinysong_c.h: the tinysong player for programs written in C.
 *
 * A thin layer over the C++ interface in tinysong.h; read that header for the model (pull
 * rendering of a continuous 44,100 Hz stereo stream, song frames, latency), the end of the
 * song, threads and ownership. In short:
 *
 * - Songs are independent: any number may exist at once, each on its own thread if you like.
 *   (TINYSONG_SONG_ALREADY_LOADED keeps its value but is no longer returned.)
 * - A tinysong_song is not thread-safe: calls on it must not overlap. An audio callback that
 *   renders and a main thread that asks for the position need one lock around both.
 * - Nothing here calls back into your code, raises a signal or exits. Failures come back as a
 *   tinysong_error whose message is a static string. Every function accepts a NULL song and
 *   then does nothing and returns 0 (or an error).
 * - Rendering and the queries allocate nothing (loading does).
 *
 * Example:
 *
 *   tinysong_error error;
 *   tinysong_song* song = tinysong_load_builtin(&error);
 *   if (!song) { fprintf(stderr, "%s\n", error.message); return 1; }
 *   int16_t pcm[1024 * 2];
 *   size_t frames;
 *   while ((frames = tinysong_render_int16(song, pcm, 1024)) > 0) {
 *       queue_to_your_output(pcm, frames);
 *       int64_t latency = frames_queued_in_your_output();
 *       tinysong_row_event row;
 *       while (tinysong_next_row(song, &row, latency)) on_row(&row);
 *   }
 *   tinysong_free(song);
 */

#ifndef TINYSONG_C_H
#define TINYSONG_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TINYSONG_SAMPLE_RATE 44100
#define TINYSONG_CHANNELS 32 /* pattern channels in a row event */

typedef struct tinysong_song tinysong_song;

typedef enum tinysong_error_code {
    TINYSONG_OK = 0,
    TINYSONG_INVALID_ARGUMENT = 1, /* null image (any size), size of 2^31 or more, negative frame, order or row
                                          out of range, a forever seek beyond TINYSONG_SEEK_RENDER_LIMIT */
    TINYSONG_LOAD_FAILED = 2, /* not a module image tinysong can load */
    TINYSONG_SONG_ALREADY_LOADED = 3, /* no longer returned: songs may coexist; kept for its value */
    TINYSONG_OUT_OF_MEMORY = 4, /* memory ran out while loading; the image itself may be fine */
    TINYSONG_ROW_NOT_PLAYED = 5, /* tinysong_seek_to_row: the song never plays that row */
    TINYSONG_TOO_LARGE = 6, /* the image asks for more than the load budget (tinysong.h, LOAD BUDGET);
                                          tinysong_load_file: the file is over 64 MiB */
    TINYSONG_FILE_ERROR = 7 /* tinysong_load_file: the file cannot be opened or read (missing, no
                                          permission, a folder) */
} tinysong_error_code;

typedef struct tinysong_error {
    tinysong_error_code code;
    const char* message; /* static; "" for TINYSONG_OK */
} tinysong_error;

typedef enum tinysong_repeat {
    TINYSONG_REPEAT_ONCE = 0, /* play to the end, then stop (the default) */
    TINYSONG_REPEAT_FOREVER = 1 /* start again at the first order; rendering never stops */
} tinysong_repeat;

typedef struct tinysong_position {
    int64_t frame; /* the song frame described */
    int32_t order;
    int32_t pattern; /* 255 at and past the end */
    int32_t row;
    int32_t tick;
    int32_t speed; /* ticks per row */
    int32_t tempo; /* beats per minute */
    double row_position; /* row + the part of the row played, for smooth animation */
    int ended; /* nonzero at or past the end of the song */
    /* The same place in the S3M the image was packed from (see Position in tinysong.h): */
    int32_t s3m_order;
    int32_t s3m_pattern;
    int32_t s3m_row;
    int32_t s3m_tick;
} tinysong_position;

typedef struct tinysong_cell {
    uint8_t note; /* 0..193 notes (48 = middle C), 253 release, 254 cut, 255 none */
    uint8_t instrument; /* 1..99, 0 none */
    uint8_t volume; /* 0..64, 255 none */
    uint8_t command; /* 0x80..0xBF global device parameter, 0xC0..0xE4 channel device parameter */
    uint8_t info;
} tinysong_cell;

typedef struct tinysong_row_event {
    int64_t frame; /* the song frame at which the row begins */
    int32_t order;
    int32_t pattern;
    int32_t row;
    int32_t tempo;
    int32_t speed;
    tinysong_cell cells[TINYSONG_CHANNELS];
    /* The S3M's order, pattern and row this row plays, and nonzero when an S3M row begins with
     * it (see RowEvent in tinysong.h). */
    int32_t s3m_order;
    int32_t s3m_pattern;
    int32_t s3m_row;
    int s3m_row_start;
} tinysong_row_event;

typedef struct tinysong_info {
    char name[29];
    int32_t order_count;
    int32_t initial_speed;
    int32_t initial_tempo;
    int64_t length_frames;
    /* The same facts as values that the tinysong program's --info prints: */
    int32_t channel_count; /* pattern channels the song enables (0..32) */
    uint32_t channel_mask; /* bit i set: pattern channel i is enabled */
    uint32_t song_muted_channels; /* bit i set: the song itself mutes channel i (its pan table) */
    int32_t pattern_count; /* distinct patterns the order list plays */
    int32_t instrument_count; /* instrument slots the image declares, empty ones included */
    int32_t initial_global_volume; /* 0..64 as stored */
    int32_t master_volume; /* 0..127 */
    int stereo; /* nonzero: stereo; 0: the mix is folded to mono */
    int custom_image; /* nonzero: the player's own variant ("CRSM"/"CREM"), not a plain image */
    int master_device; /* nonzero: the master effects device finishes the mix */
    int audible; /* zero: nothing of the song can ever be heard (see SongInfo::audible) */
    int from_s3m; /* nonzero: the image says where its rows came from in the S3M (see SongInfo) */
    int32_t s3m_order_count; /* the S3M's; 0 when from_s3m is 0 */
    int32_t s3m_initial_speed;
    int32_t s3m_initial_tempo;
} tinysong_info;

/* Loading. NULL on failure, with the reason in *error when error is not NULL. The bytes may
 * be freed once the call returns. The song starts at its first frame, TINYSONG_REPEAT_ONCE.
 * tinysong_load_builtin loads the song built into the tinysong program, whose image lives in a
 * library of its own (tinysong_song in the build): link it after the player to call this. */
tinysong_song* tinysong_load(const void* image, size_t size, tinysong_error* error);
tinysong_song* tinysong_load_builtin(tinysong_error* error);
void tinysong_free(tinysong_song* song); /* NULL is fine */

/* Pull rendering: the next `frames` frames, interleaved left then right. Returns the frames
 * written; fewer only when a song played once has run out (then 0 from there on). */
size_t tinysong_render_float(tinysong_song* song, float* interleaved, size_t frames);
size_t tinysong_render_int16(tinysong_song* song, int16_t* interleaved, size_t frames);

/* Render-ahead: the next `frames` frames into the caller's buffer (16-bit, interleaved), in
 * pieces of 2048 frames, calling progress (when not NULL) after each piece with the frames
 * written so far and the frames asked for. A nonzero return from progress stops the render
 * there. Returns the frames written: fewer when the song ran out or progress stopped it.
 * Rows are queued as render hands them out: drain them with tinysong_next_row (latency 0)
 * from the progress callback to see every one (the queue holds 512). For intros that compute
 * the whole song before they start, and for writing the song to a WAV file. */
typedef int (*tinysong_progress)(void* user, size_t frames_done, size_t frames_total);
size_t tinysong_render_ahead(tinysong_song* song, int16_t* interleaved, size_t frames, tinysong_progress progress,
                             void* user);

/* Position and sync. latency_frames: frames pulled but not yet heard. */
int64_t tinysong_frame(const tinysong_song* song);
tinysong_position tinysong_get_position(const tinysong_song* song, int64_t latency_frames);
int tinysong_next_row(tinysong_song* song, tinysong_row_event* event, int64_t latency_frames);
int64_t tinysong_dropped_rows(const tinysong_song* song);

/* Length, end, repeat. */
int64_t tinysong_length_frames(const tinysong_song* song);
int tinysong_ended(const tinysong_song* song, int64_t latency_frames);
int tinysong_finished(const tinysong_song* song);
void tinysong_set_repeat(tinysong_song* song, tinysong_repeat repeat);
tinysong_repeat tinysong_get_repeat(const tinysong_song* song);

/* Seeking, landing exactly where continuous playback would be. With TINYSONG_REPEAT_FOREVER a
 * seek that would render more than TINYSONG_SEEK_RENDER_LIMIT frames (one hour of song) is
 * refused with TINYSONG_INVALID_ARGUMENT and the song stays where it was: a song that repeats
 * has no end to stop at, and no later pass is known to repeat an earlier one bit for bit, so a
 * far target cannot be brought closer (see Song::seek in tinysong.h). */
#define TINYSONG_SEEK_RENDER_LIMIT ((int64_t)TINYSONG_SAMPLE_RATE * 3600)
tinysong_error tinysong_seek(tinysong_song* song, int64_t frame);
tinysong_error tinysong_seek_to_row(tinysong_song* song, int32_t order, int32_t row);
int64_t tinysong_row_frame(const tinysong_song* song, int32_t order, int32_t row); /* -1: never played */

/* The song's name, order count, initial speed and tempo, length and the facts above, as
 * values; all zero for a NULL song. The name is as stored (any bytes, control characters
 * included: make them printable before showing them), NUL-terminated. */
tinysong_info tinysong_get_info(const tinysong_song* song);

/* ---- Loading from a file, repeat count, mutes and levels ---------------------------------
 * Same thread rules as above: calls on one song must not overlap. All but tinysong_load_file
 * allocate nothing and are fit for an audio callback. Full details: the same functions of
 * Song in tinysong.h (loadFile, setRepeatCount, setChannelMuted, channelLevels). */

/* Loads a module image file (an S3M module must be packed with tinysong-pack first), as
 * tinysong_load does with its bytes. NULL on failure, with the reason in *error:
 * TINYSONG_INVALID_ARGUMENT for a NULL path, TINYSONG_FILE_ERROR when the file cannot be
 * opened or read (missing, no permission, a folder), TINYSONG_TOO_LARGE for a file over 64 MiB
 * (reading stops there), and tinysong_load's errors for its bytes. The message is static and
 * does not name the file. */
tinysong_song* tinysong_load_file(const char* path, tinysong_error* error);

/* How often the song plays: -1 forever (TINYSONG_REPEAT_FOREVER), 0 once (TINYSONG_REPEAT_ONCE,
 * the default), n > 0 the pass in progress and n passes more, then it ends; below -1 counts as
 * -1. A pass ends where a song played once would end, and playback goes on as with
 * TINYSONG_REPEAT_FOREVER, at the first order. Takes effect at the next tick not yet rendered
 * (at most 2048 frames after the current frame); counted from the pass in progress, and from
 * the start after a seek that starts the song again. A song whose end has been rendered stays ended (seek to play it again).
 * tinysong_get_repeat says ONCE for any count of 0 or more; tinysong_length_frames stays the
 * length of one pass; with a count other than 0, seeks beyond TINYSONG_SEEK_RENDER_LIMIT are
 * refused as with TINYSONG_REPEAT_FOREVER. NULL song: nothing. */
void tinysong_set_repeat_count(tinysong_song* song, int32_t count);
/* The count as last set (it does not go down as passes play); 0 for a NULL song. */
int32_t tinysong_get_repeat_count(const tinysong_song* song);

/* Mutes (muted nonzero) or unmutes pattern channel 0..31; TINYSONG_INVALID_ARGUMENT outside that
 * range or for a NULL song. Silent from the start of the next block the song renders: at most
 * 2048 frames (46 ms) after the current frame, or from frame 0 when nothing has been handed out
 * since the load or a seek to frame 0. Silences the channel's fading previous voice too. The
 * channel plays on unheard (notes, commands, device events), so unmuting resumes it exactly as
 * continuous playback has it; position, length and rows are unchanged. The master effects
 * device gets no new input from it; its echoes of earlier sound ring out. A channel the song
 * itself mutes stays muted. Mutes stay set across seeks. */
tinysong_error tinysong_set_channel_muted(tinysong_song* song, int32_t channel, int muted);
/* 1 when the channel is muted through tinysong_set_channel_muted; 0 otherwise, outside 0..31 or
 * for a NULL song. */
int tinysong_get_channel_muted(const tinysong_song* song, int32_t channel);

/* Per-channel peak levels, element i for pattern channel i (the cell column i of a row event). */
typedef struct tinysong_levels {
    float left[TINYSONG_CHANNELS];
    float right[TINYSONG_CHANNELS];
} tinysong_levels;

/* The peak level of each pattern channel over the frames that the last render call handed out
 * (widened to whole 64-frame pieces of the 2048-frame blocks). A value is the largest
 * magnitude of the channel's samples on that side, linear, 1.0 being full scale of the float
 * output, taken where the channel enters the master stage: its voice and its fading previous
 * voice together, after note volume, pan and channel volume, before the master effects
 * device, global and master volume and the final clamp (so it may exceed 1.0). A disabled or
 * muted channel reads 0; every channel reads 0 after a render call that handed out nothing,
 * after a seek until the next render call, and for a NULL song. Measuring costs rendering
 * time, so it starts with the first call of this function, from the next block the song
 * renders: until render hands out frames of that block (at most 2048 frames on), levels read 0. */
tinysong_levels tinysong_get_channel_levels(const tinysong_song* song);

/* ---- Seek snapshots (tinysong.h, SEEKING) -----------------------------------------------
 * Copies of the song's changing state every interval of its first pass, from which a seek
 * renders the rest: exact seeks in milliseconds once the song has been passed. The memory is
 * reserved by the two calls below, never by rendering or a seek. Neither call is for an audio
 * callback. */
typedef struct tinysong_seek_snapshots {
    int64_t bytes_per_snapshot; /* memory one snapshot of this song takes */
    int64_t interval_frames; /* between snapshot points; 0 while none are reserved */
    int64_t capacity; /* snapshot points reserved for; 0 while none */
    int64_t taken; /* snapshots taken so far */
} tinysong_seek_snapshots;
#define TINYSONG_DEFAULT_SNAPSHOT_INTERVAL ((int64_t)8 * 2048)
#define TINYSONG_DEFAULT_SNAPSHOT_BUDGET ((int64_t)256 << 20)
/* One snapshot every interval_frames (whole blocks; doubled until the first pass fits in
 * budget_bytes); budget 0 turns them off. Drops the snapshots taken. TINYSONG_INVALID_ARGUMENT
 * for an interval below 1 or a negative budget, TINYSONG_OUT_OF_MEMORY without the memory. */
tinysong_error tinysong_set_seek_snapshots(tinysong_song* song, int64_t interval_frames, int64_t budget_bytes);
/* Takes every missing snapshot of the first pass (renders it once), then goes on where it was. */
tinysong_error tinysong_prepare_seeking(tinysong_song* song);
tinysong_seek_snapshots tinysong_get_seek_snapshots(const tinysong_song* song); /* zeros for NULL */

/* ---- Note cache (tinysong.h, NOTE CACHE) -------------------------------------------------
 * What the resampler produced for each note, kept so that a note played again is copied
 * instead of computed: the same bits, faster. Reserved at load with the default budget. */
#define TINYSONG_DEFAULT_NOTE_CACHE_BUDGET ((int64_t)24 << 20)
/* Drops the notes kept and reserves budget_bytes (0 turns the cache off); the output does not
 * change. TINYSONG_INVALID_ARGUMENT for a negative budget, TINYSONG_OUT_OF_MEMORY without the
 * memory (the cache is then off). Allocates: not for an audio callback. */
tinysong_error tinysong_set_note_cache_budget(tinysong_song* song, int64_t budget_bytes);
/* The budget in force; 0 when off, not built (the small Windows builds) or for NULL. */
int64_t tinysong_get_note_cache_budget(const tinysong_song* song);

#ifdef __cplusplus
}
#endif

#endif /* TINYSONG_C_H */

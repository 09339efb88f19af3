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
 * - Rendering and the queries allocate nothing.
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
    TINYSONG_INVALID_ARGUMENT = 1,     /* null image (any size), size of 2^31 or more, negative frame, order or row
                                          out of range, a forever seek beyond TINYSONG_SEEK_RENDER_LIMIT */
    TINYSONG_LOAD_FAILED = 2,          /* not a module image tinysong can load */
    TINYSONG_SONG_ALREADY_LOADED = 3,  /* no longer returned: songs may coexist; kept for its value */
    TINYSONG_OUT_OF_MEMORY = 4,        /* memory ran out while loading; the image itself may be fine */
    TINYSONG_ROW_NOT_PLAYED = 5,       /* tinysong_seek_to_row: the song never plays that row */
    TINYSONG_TOO_LARGE = 6             /* the image asks for more than the load budget (tinysong.h, LOAD BUDGET) */
} tinysong_error_code;

typedef struct tinysong_error {
    tinysong_error_code code;
    const char* message; /* static; "" for TINYSONG_OK */
} tinysong_error;

typedef enum tinysong_repeat {
    TINYSONG_REPEAT_ONCE = 0,   /* play to the end, then stop (the default) */
    TINYSONG_REPEAT_FOREVER = 1 /* start again at the first order; rendering never stops */
} tinysong_repeat;

typedef struct tinysong_position {
    int64_t frame;       /* the song frame described */
    int32_t order;
    int32_t pattern;     /* 255 at and past the end */
    int32_t row;
    int32_t tick;
    int32_t speed;       /* ticks per row */
    int32_t tempo;       /* beats per minute */
    double row_position; /* row + the part of the row played, for smooth animation */
    int ended;           /* nonzero at or past the end of the song */
} tinysong_position;

typedef struct tinysong_cell {
    uint8_t note;       /* 0..193 notes (48 = middle C), 253 release, 254 cut, 255 none */
    uint8_t instrument; /* 1..99, 0 none */
    uint8_t volume;     /* 0..64, 255 none */
    uint8_t command;    /* 0x80..0xBF global device parameter, 0xC0..0xE4 channel device parameter */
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
} tinysong_row_event;

typedef struct tinysong_info {
    char name[29];
    int32_t order_count;
    int32_t initial_speed;
    int32_t initial_tempo;
    int64_t length_frames;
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

tinysong_info tinysong_get_info(const tinysong_song* song);

/* ---- Seek snapshots (tinysong.h, SEEKING) -----------------------------------------------
 * Copies of the song's changing state every interval of its first pass, from which a seek
 * renders the rest: exact seeks in milliseconds once the song has been passed. The memory is
 * reserved by the two calls below, never by rendering or a seek. Neither call is for an audio
 * callback. */
typedef struct tinysong_seek_snapshots {
    int64_t bytes_per_snapshot; /* memory one snapshot of this song takes */
    int64_t interval_frames;    /* between snapshot points; 0 while none are reserved */
    int64_t capacity;           /* snapshot points reserved for; 0 while none */
    int64_t taken;              /* snapshots taken so far */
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

#ifdef __cplusplus
}
#endif

#endif /* TINYSONG_C_H */

/* The C interface, compiled as C: the header must be plain C and the library must link into a
 * C program. Also checks that the C layer forwards errors, rendering and queries. Exits with 0
 * when everything holds, 1 with a message otherwise. */

#include "tinysong/tinysong_c.h"
/* The Windows library's header is plain C too (its functions exist on Windows only). */
#include "tinysong/tinysong_windows.h"

#include <stdio.h>
#include <string.h>

/* Counts failed checks; main turns it into the exit status, so the program runs every check and
   reports each failure instead of stopping at the first. */
static int failures = 0;

/* Prints the description of a failed check to stderr and counts it, then lets the caller go on. */
static void check(int condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "api_c_header_test: %s\n", what);
        ++failures;
    }
}

/* What render-ahead reported: every call's frames done, in order; stops after stop_after calls. */
typedef struct progress_record {
    /* Each call of record_progress increments calls before comparing it with stop_after, so a
       stop_after of 0 never matches and rendering runs to the end. */
    size_t calls;
    size_t last_done;
    size_t total;
    /* Starts at 1 and stays 1 only while every reported done grows strictly and never exceeds
       total; once cleared it stays 0. */
    int in_order;
    size_t stop_after;
} progress_record;

static int record_progress(void* user, size_t done, size_t total)
{
    progress_record* record = (progress_record*)user;
    /* For example, reports of 2048, 4096, 6144 and 6244 out of 6244 keep it at 1; a repeated 2048,
       or a done above total, clears it. */
    record->in_order = record->in_order && done > record->last_done && done <= total;
    record->last_done = done;
    record->total = total;
    ++record->calls;
    /* Returns nonzero exactly on the stop_after-th call, which asks render-ahead to stop after the
       block just reported. */
    return record->calls == record->stop_after;
}

/* Render-ahead hands out what pulling in pieces does, bit for bit, reporting every block. */
static void check_render_ahead(void)
{
    /* 3 * 2048 + 100 = 6244 frames: three full 2048-frame blocks and a partial one, hence the four
       progress calls checked below. */
    enum { frames = 3 * 2048 + 100 };
    /* Static keeps the two 12488-sample interleaved buffers off the stack. */
    static int16_t ahead[2 * frames], pulled[2 * frames];
    tinysong_error error;
    tinysong_song* song = tinysong_load_builtin(&error);
    /* In field order: no calls, last_done 0, total 0, in_order 1, and stop_after 0, which never
       stops the render. */
    progress_record record = {0, 0, 0, 1, 0};
    size_t n = 0, got;
    if (song == NULL)
        return;
    check(tinysong_render_ahead(song, ahead, frames, record_progress, &record) == frames,
          "render-ahead fills the buffer");
    check(record.calls == 4 && record.in_order && record.last_done == frames && record.total == frames,
          "progress after every block, the last at the end");
    /* Rewinds so pulling starts from the same frame that render-ahead started from, making the two
       outputs comparable. */
    tinysong_seek(song, 0);
    /* Pulls in pieces of at most 300 frames, the last being what is left: 6244 - 20 * 300 = 244; a
       zero return ends the loop early. */
    while (n < frames && (got = tinysong_render_int16(song, pulled + 2 * n, frames - n < 300 ? frames - n : 300)) > 0)
        n += got;
    check(n == frames && memcmp(ahead, pulled, sizeof ahead) == 0, "render-ahead gives the bits of pulling");

    tinysong_seek(song, 0);
    record.calls = record.last_done = 0;
    /* With stop_after at 1 the first callback, after the first 2048-frame block, returns 1, so
       exactly 2048 frames come out and the song's frame stands there. */
    record.stop_after = 1;
    check(tinysong_render_ahead(song, ahead, frames, record_progress, &record) == 2048 && tinysong_frame(song) == 2048,
          "a nonzero progress stops the render after that block");
    /* Goes on from frame 2048 without a callback and is still expected to fill all 6244 frames. */
    check(tinysong_render_ahead(song, ahead, frames, NULL, NULL) == frames, "progress may be NULL");
    check(tinysong_render_ahead(NULL, ahead, frames, NULL, NULL) == 0 &&
              tinysong_render_ahead(song, NULL, 10, NULL, NULL) == 0,
          "a null song or buffer renders nothing");
    /* Ten frames before the end, so less than a full buffer is left to write. */
    tinysong_seek(song, (size_t)tinysong_length_frames(song) - 10);
    record.calls = record.last_done = 0;
    record.stop_after = 0;
    /* got must equal how far the frame moved past length - 10, with a single progress call
       reporting that same count. */
    got = tinysong_render_ahead(song, ahead, frames, record_progress, &record);
    check(got < frames && got == (size_t)(tinysong_frame(song) - (tinysong_length_frames(song) - 10)) &&
              record.calls == 1 && record.last_done == got,
          "at the song's end it writes what is left and reports it");
    tinysong_free(song);
}

int main(void)
{
    tinysong_error error;
    tinysong_song* song;
    tinysong_song* second;
    tinysong_position position;
    tinysong_row_event row;
    tinysong_info info;
    /* Three small nonzero bytes followed by zeros: 32 bytes that are not a song image. */
    static const unsigned char garbage[32] = {1, 2, 3};
    float floats[2 * 300];
    int16_t pcm[2 * 300];
    size_t total = 0;
    size_t n;

    check(tinysong_load(NULL, 10, &error) == NULL && error.code == TINYSONG_INVALID_ARGUMENT,
          "a null image is an invalid argument");
    check(tinysong_load(NULL, 0, &error) == NULL && error.code == TINYSONG_INVALID_ARGUMENT,
          "so is a null image of no bytes");
    check(tinysong_load(garbage, sizeof garbage, &error) == NULL && error.code == TINYSONG_LOAD_FAILED &&
              error.message[0] != '\0',
          "garbage fails to load, with a message");

    song = tinysong_load_builtin(&error);
    check(song != NULL && error.code == TINYSONG_OK, "the built-in song loads");
    if (song == NULL)
        return 1;
    second = tinysong_load_builtin(&error);
    check(second != NULL && error.code == TINYSONG_OK, "a second song loads beside the first");
    tinysong_free(second);

    info = tinysong_get_info(song);
    check(info.length_frames == tinysong_length_frames(song), "info carries the length");
    /* The name may hold at most 28 characters before its terminator. */
    check(strlen(info.name) <= 28, "the name is terminated");
    check(tinysong_get_repeat(song) == TINYSONG_REPEAT_ONCE, "songs start playing once");
    check(tinysong_get_note_cache_budget(song) == TINYSONG_DEFAULT_NOTE_CACHE_BUDGET &&
              tinysong_get_note_cache_budget(NULL) == 0,
          "the note cache starts at its default budget");
    check(tinysong_set_note_cache_budget(song, -1).code == TINYSONG_INVALID_ARGUMENT &&
              tinysong_set_note_cache_budget(NULL, 0).code == TINYSONG_INVALID_ARGUMENT,
          "a negative budget or no song is refused");

    /* Renders in 300-frame pieces until a call returns 0; songs start with repeat once, so this
       loop ends. */
    while ((n = tinysong_render_float(song, floats, 300)) > 0)
        total += n;
    check(tinysong_finished(song), "a song played once finishes");
    /* Output comes in whole blocks, so the last one runs past the song's length and the total
       exceeds it. */
    check((int64_t)total > tinysong_length_frames(song), "the last block runs past the end");
    check((int64_t)total == tinysong_frame(song), "the current frame counts what was rendered");
    check(tinysong_ended(song, 0), "the end has been reached");
    position = tinysong_get_position(song, 0);
    check(position.ended && position.frame == (int64_t)total, "the position says so");

    error = tinysong_seek(song, 0);
    check(error.code == TINYSONG_OK && tinysong_frame(song) == 0 && !tinysong_finished(song), "seek back to the start");
    /* Holds either when a full 300 frames come out or when the whole song is shorter than that. */
    check(tinysong_render_int16(song, pcm, 300) == 300 || tinysong_length_frames(song) < 300, "int16 rendering");
    check(tinysong_seek(song, -1).code == TINYSONG_INVALID_ARGUMENT, "negative seek");
    check(tinysong_seek_to_row(song, 300, 0).code == TINYSONG_INVALID_ARGUMENT, "order out of range");
    check(tinysong_row_frame(song, 0, 64) == -1, "row out of range");
    tinysong_set_repeat(song, TINYSONG_REPEAT_FOREVER);
    check(tinysong_get_repeat(song) == TINYSONG_REPEAT_FOREVER, "repeat forever");
    /* Drains the rows already reached; each must lie at or before the current frame. */
    while (tinysong_next_row(song, &row, 0))
        check(row.frame <= tinysong_frame(song), "rows come when reached");
    /* Keeps the frame before the far seek, so the check can show the refused seek moved nothing. */
    n = (size_t)tinysong_frame(song);
    check(tinysong_seek(song, INT64_MAX).code == TINYSONG_INVALID_ARGUMENT && tinysong_frame(song) == (int64_t)n,
          "a forever seek far past the end is refused at once and moves nothing");

    /* A null song is harmless everywhere. */
    check(tinysong_render_float(NULL, floats, 10) == 0 && tinysong_length_frames(NULL) == 0 &&
              !tinysong_next_row(NULL, &row, 0) && tinysong_seek(NULL, 0).code == TINYSONG_INVALID_ARGUMENT,
          "a null song");
    tinysong_free(NULL);
    tinysong_free(song);

    song = tinysong_load_builtin(&error);
    check(song != NULL, "a song loads again once the first is freed");
    if (song != NULL) {
        tinysong_levels levels;
        int audible = 0;
        int c;
        info = tinysong_get_info(song);
        /* Bounds the reported facts: a channel count within TINYSONG_CHANNELS, at least one
           pattern and instrument, and a master volume of at most 127. */
        check(info.channel_count > 0 && info.channel_count <= TINYSONG_CHANNELS && info.pattern_count > 0 &&
                  info.instrument_count > 0 && info.master_volume <= 127,
              "the song's facts as values");
        /* A count of 3 still reads back as repeat once, since a count ends the song. */
        tinysong_set_repeat_count(song, 3);
        check(tinysong_get_repeat_count(song) == 3 && tinysong_get_repeat(song) == TINYSONG_REPEAT_ONCE,
              "a repeat count ends the song");
        tinysong_set_repeat(song, TINYSONG_REPEAT_FOREVER);
        /* Switching to forever replaces the count with -1. */
        check(tinysong_get_repeat_count(song) == -1, "forever is the count -1");
        check(tinysong_set_channel_muted(song, 32, 1).code == TINYSONG_INVALID_ARGUMENT, "channels are 0..31");
        check(tinysong_set_channel_muted(song, 2, 1).code == TINYSONG_OK && tinysong_get_channel_muted(song, 2),
              "a channel mutes");
        /* The first read only starts measuring; its values are overwritten below. */
        levels = tinysong_get_channel_levels(song); /* measuring starts here */
        check(tinysong_seek(song, (int64_t)TINYSONG_SAMPLE_RATE * 20).code == TINYSONG_OK, "seek into the song");
        tinysong_render_float(song, floats, 300);
        levels = tinysong_get_channel_levels(song);
        /* Counts the channels with any level on either side; muted channel 2 must still read 0 on
           both. */
        for (c = 0; c < TINYSONG_CHANNELS; ++c)
            audible += levels.left[c] > 0.0f || levels.right[c] > 0.0f;
        check(audible > 0 && levels.left[2] == 0.0f && levels.right[2] == 0.0f, "levels: the muted channel reads 0");
        tinysong_free(song);
    }
    check(tinysong_load_file("/nonexistent/song.bin", &error) == NULL && error.code == TINYSONG_FILE_ERROR,
          "a missing file");
    /* "." names the working directory, a folder, which must fail with the file error rather than
       the load error. */
    check(tinysong_load_file(".", &error) == NULL && error.code == TINYSONG_FILE_ERROR, "a folder");
    check(tinysong_get_channel_levels(NULL).left[0] == 0.0f &&
              tinysong_set_channel_muted(NULL, 0, 1).code != TINYSONG_OK,
          "a null song has no levels and no mutes");

    /* Loads its own copy of the built-in song and frees it, so it needs no state from the checks
       above. */
    check_render_ahead();

    if (failures == 0)
        printf("api_c_header_test: all checks hold\n");
    /* Exit status 0 only when failures stayed at 0, 1 otherwise. */
    return failures == 0 ? 0 : 1;
}

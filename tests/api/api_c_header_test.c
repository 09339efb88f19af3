/* The C interface, compiled as C: the header must be plain C and the library must link into a
 * C program. Also checks that the C layer forwards errors, rendering and queries. Exits with 0
 * when everything holds, 1 with a message otherwise. */

#include "tinysong/tinysong_c.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "api_c_header_test: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    tinysong_error error;
    tinysong_song* song;
    tinysong_song* second;
    tinysong_position position;
    tinysong_row_event row;
    tinysong_info info;
    static const unsigned char garbage[32] = {1, 2, 3};
    float floats[2 * 300];
    int16_t pcm[2 * 300];
    size_t total = 0;
    size_t n;

    check(tinysong_load(NULL, 10, &error) == NULL && error.code == TINYSONG_INVALID_ARGUMENT, "a null image is an invalid argument");
    check(tinysong_load(NULL, 0, &error) == NULL && error.code == TINYSONG_INVALID_ARGUMENT, "so is a null image of no bytes");
    check(tinysong_load(garbage, sizeof garbage, &error) == NULL && error.code == TINYSONG_LOAD_FAILED && error.message[0] != '\0',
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
    check(strlen(info.name) <= 28, "the name is terminated");
    check(tinysong_get_repeat(song) == TINYSONG_REPEAT_ONCE, "songs start playing once");

    while ((n = tinysong_render_float(song, floats, 300)) > 0)
        total += n;
    check(tinysong_finished(song), "a song played once finishes");
    check((int64_t)total > tinysong_length_frames(song), "the last block runs past the end");
    check((int64_t)total == tinysong_frame(song), "the current frame counts what was rendered");
    check(tinysong_ended(song, 0), "the end has been reached");
    position = tinysong_get_position(song, 0);
    check(position.ended && position.frame == (int64_t)total, "the position says so");

    error = tinysong_seek(song, 0);
    check(error.code == TINYSONG_OK && tinysong_frame(song) == 0 && !tinysong_finished(song), "seek back to the start");
    check(tinysong_render_int16(song, pcm, 300) == 300 || tinysong_length_frames(song) < 300, "int16 rendering");
    check(tinysong_seek(song, -1).code == TINYSONG_INVALID_ARGUMENT, "negative seek");
    check(tinysong_seek_to_row(song, 300, 0).code == TINYSONG_INVALID_ARGUMENT, "order out of range");
    check(tinysong_row_frame(song, 0, 64) == -1, "row out of range");
    tinysong_set_repeat(song, TINYSONG_REPEAT_FOREVER);
    check(tinysong_get_repeat(song) == TINYSONG_REPEAT_FOREVER, "repeat forever");
    while (tinysong_next_row(song, &row, 0))
        check(row.frame <= tinysong_frame(song), "rows come when reached");
    n = (size_t)tinysong_frame(song);
    check(tinysong_seek(song, INT64_MAX).code == TINYSONG_INVALID_ARGUMENT && tinysong_frame(song) == (int64_t)n,
          "a forever seek far past the end is refused at once and moves nothing");

    /* A null song is harmless everywhere. */
    check(tinysong_render_float(NULL, floats, 10) == 0 && tinysong_length_frames(NULL) == 0 && !tinysong_next_row(NULL, &row, 0)
              && tinysong_seek(NULL, 0).code == TINYSONG_INVALID_ARGUMENT,
          "a null song");
    tinysong_free(NULL);
    tinysong_free(song);

    song = tinysong_load_builtin(&error);
    check(song != NULL, "a song loads again once the first is freed");
    tinysong_free(song);

    if (failures == 0)
        printf("api_c_header_test: all checks hold\n");
    return failures == 0 ? 0 : 1;
}

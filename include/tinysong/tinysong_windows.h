/* tinysong_windows.h: the tinysong player inside your own Windows program (an intro, a small
 * game), 32-bit or 64-bit, with sync.
 *
 * What you link: libtinysong.a (one COFF object, made by `make windows-library`) and the
 * system's kernel32 and winmm. Nothing else: no C or C++ run-time, no libgcc. Every name it
 * exports begins with tinysong_; its own memcpy, mathematics, operator new and the rest are
 * named tinysong_internal_... and never meet yours (call none of them). It allocates from the process heap; a failed
 * allocation raises the system's STATUS_NO_MEMORY exception (there is no C++ run-time to
 * throw with). It runs no static constructors, so your program's entry point needs to do
 * nothing for it. GNU ld and lld-link both link it.
 *
 * The song functions are those of tinysong_c.h, with the same names and meanings, except
 * tinysong_load_file and tinysong_load_builtin (the library reads no files and holds no song:
 * put your image in your program, e.g. with `xxd -i song.bin` from C or `tinysong-pack
 * SONG.s3m --cpp name` from C++, and call tinysong_load), and seeks keep no snapshots: a seek
 * lands exactly where it does in the Linux library, rendering on from the song's start when it
 * goes back (tinysong_set_snapshots answers as with a budget of 0). The header below adds playback
 * through the system's wave-out device that runs on a thread of its own, so your frame loop is
 * never blocked:
 *
 *   tinysong_error error;
 *   tinysong_song* song = tinysong_load(image, image_size, &error);
 *   tinysong_output* output = tinysong_play(song, &error);     // sound starts
 *   while (!tinysong_output_ended(output)) {
 *       tinysong_row_event row;
 *       while (tinysong_output_next_row(output, &row)) on_row(&row);   // as each row is heard
 *       tinysong_position now = tinysong_output_position(output);    // order, row, row_position
 *       draw(tinysong_output_seconds(output), now.row_position);
 *   }
 *   tinysong_stop(output);
 *   tinysong_free(song);
 *
 * Threads: while a song plays through an output, the output's thread renders it; call the
 * song's own functions (render, seek, get_position, next_row, ...) only after tinysong_stop,
 * and give a song to one output at a time. Several songs may play through outputs of their own.
 * The tinysong_output_ functions may be called from any one thread of yours; they take the
 * output's lock for a moment (never while the device is being waited for).
 *
 * Why a thread and not the system's callbacks: a wave-out callback may call almost nothing
 * of the system, so a callback player would still need a thread to render; polling four
 * blocks on a thread of our own is what the standalone program does, bit for bit.
 *
 * Latency: the position, the rows and the levels are those of the frame (for levels, the
 * block) the device is playing now (waveOutGetPosition), not of the frame last rendered, which
 * runs up to four blocks (186 ms) ahead.
 *
 * Render-ahead (tinysong_render_ahead in tinysong_c.h) fills your buffer with the whole song
 * before anything plays, with a progress callback for a loading bar; the same bits. */

#ifndef TINYSONG_WINDOWS_H
#define TINYSONG_WINDOWS_H

#include "tinysong_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* tinysong_play: the device could not be opened (no sound card, no driver). */
#define TINYSONG_OUTPUT_UNAVAILABLE ((tinysong_error_code)8)

typedef struct tinysong_output tinysong_output;

/* Opens the default wave-out device and starts playing the song from where it stands, on a
 * thread of its own; returns at once. NULL with *error set when the song is NULL
 * (TINYSONG_INVALID_ARGUMENT), the device cannot be opened (TINYSONG_OUTPUT_UNAVAILABLE) or
 * memory or a thread cannot be had (TINYSONG_OUT_OF_MEMORY). The song's repeat setting holds:
 * a song played once ends, and its last blocks are heard out. */
tinysong_output* tinysong_play(tinysong_song* song, tinysong_error* error);

/* Stops the sound at once, ends the thread, closes the device and frees the output. The song
 * stays where rendering stood and is the caller's again. NULL is fine. */
void tinysong_stop(tinysong_output* output);

/* Frames rendered but not yet heard. */
int64_t tinysong_output_latency(tinysong_output* output);
/* Where the song is at the frame being heard (tinysong_get_position with the latency). */
tinysong_position tinysong_output_position(tinysong_output* output);
/* The same in seconds of song: the frame being heard / 44,100. */
double tinysong_output_seconds(tinysong_output* output);
/* The next row whose first frame has been heard (tinysong_next_row with the latency). */
int tinysong_output_next_row(tinysong_output* output, tinysong_row_event* event);
/* Per-channel peak levels (tinysong_get_channel_levels) of the 2048-frame block being heard;
 * all 0 before the first block and after the last. */
tinysong_levels tinysong_output_levels(tinysong_output* output);
/* Nonzero once the song has ended and its last frame has been heard (or the device failed). */
int tinysong_output_ended(tinysong_output* output);

#ifdef __cplusplus
}
#endif

#endif /* TINYSONG_WINDOWS_H */

/* minimal.c: the least a program does to play a song with the Windows library: load it, start
 * the output, wait for the end, stop. No window, no sync. `make size` compares it with the
 * standalone tinysong.exe playing the same song: the difference is what the library's
 * interface costs (pull playback, position and rows, the C layer, the thread). Exit code 0, or
 * 1 when the song does not load or no device can be opened. */

#include <tinysong/tinysong_windows.h>

#include <windows.h>

extern const unsigned char song_image[];
extern const unsigned int song_image_size;

__attribute__((force_align_arg_pointer)) void __stdcall intro_entry(void)
{
    tinysong_song* song = tinysong_load(song_image, song_image_size, NULL);
    tinysong_output* output = tinysong_play(song, NULL);
    while (output && !tinysong_output_ended(output))
        Sleep(10);
    tinysong_stop(output);
    tinysong_free(song);
    ExitProcess(output ? 0 : 1);
}

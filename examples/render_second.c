/* render_second: renders the first second of the built-in song through the C interface and
 * prints what came out: the frames, the largest sample and a hash of all samples (FNV-1a over
 * the 16-bit samples, little end first). Built in the tree and, by the installation test,
 * against the installed package, so the three builds can be compared. */

#include <tinysong/tinysong_c.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    tinysong_error error;
    tinysong_song* song = tinysong_load_builtin(&error);
    static int16_t pcm[2 * TINYSONG_SAMPLE_RATE];
    size_t frames;
    size_t k;
    uint32_t hash = 2166136261u;
    int peak = 0;

    if (song == NULL) {
        fprintf(stderr, "render_second: %s\n", error.message);
        return 1;
    }
    frames = tinysong_render_int16(song, pcm, TINYSONG_SAMPLE_RATE);
    tinysong_free(song);
    for (k = 0; k < 2 * frames; ++k) {
        const uint16_t sample = (uint16_t)pcm[k];
        hash = (hash ^ (sample & 0xFFu)) * 16777619u;
        hash = (hash ^ (sample >> 8)) * 16777619u;
        if (abs(pcm[k]) > peak)
            peak = abs(pcm[k]);
    }
    printf("frames %lu peak %d hash %08lx\n", (unsigned long)frames, peak, (unsigned long)hash);
    return 0;
}

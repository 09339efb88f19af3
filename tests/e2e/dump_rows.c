/* dump_rows IMAGE ROWS.txt: renders the whole song through the C interface's render-ahead,
 * as the example intro's WAV-writer mode does, and writes every row as the intro writes it
 * (frame, order, pattern, row, the 32 cells in hex): the Linux side of the intro's end-to-end
 * comparison. */

#include <tinysong/tinysong_c.h>

#include <stdio.h>
#include <stdlib.h>

static tinysong_song* song;
static FILE* rows;

static int on_progress(void* user, size_t done, size_t total)
{
    (void)user, (void)done, (void)total;
    tinysong_row_event row;
    while (tinysong_next_row(song, &row, 0)) {
        fprintf(rows, "%lu %d %d %d", (unsigned long)row.frame, row.order, row.pattern, row.row);
        for (int c = 0; c < TINYSONG_CHANNELS; ++c) {
            const tinysong_cell* cell = &row.cells[c];
            fprintf(rows, " %02x%02x%02x%02x%02x", cell->note, cell->instrument, cell->volume, cell->command,
                    cell->info);
        }
        fputc('\n', rows);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: dump_rows IMAGE ROWS.txt\n");
        return 2;
    }
    tinysong_error error;
    song = tinysong_load_file(argv[1], &error);
    if (!song) {
        fprintf(stderr, "dump_rows: %s: %s\n", argv[1], error.message);
        return 3;
    }
    rows = fopen(argv[2], "w");
    if (!rows) {
        perror(argv[2]);
        return 1;
    }
    const size_t frames = (size_t)tinysong_length_frames(song) + 2048;
    int16_t* samples = malloc(frames * 4);
    if (!samples)
        return 5;
    tinysong_render_ahead(song, samples, frames, on_progress, NULL);
    free(samples);
    tinysong_free(song);
    return fclose(rows) == 0 ? 0 : 1;
}

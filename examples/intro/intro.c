/* intro.c: a small Windows intro with tinysong music, linked against libtinysong.a only (no C
 * run-time: the program has its own entry point, as intros do).
 *
 *   intro.exe                 a window: a bar on every row, a flash on every note of channel 0
 *                             (the kick of the built-in song), a level meter per channel; the
 *                             music plays on the library's thread; Esc or the song's end quits
 *   intro.exe /wav FILE.wav   renders the whole song first (the competition rules' WAV writer)
 *                             and writes it as a 16-bit WAV file
 *   intro.exe /wav FILE.wav /rows FILE.txt   the same, and each row as a line of text
 *                             (frame, order, pattern, row, the 32 cells in hex)
 *   intro.exe /play /rows FILE.txt   plays the song without a window, writing each row as it
 *                             is heard
 *
 * The song's image is the array song_image (the build compiles it from a packed image).
 * Exit code 0, or 1 when the song does not load, the device cannot be opened or a file
 * cannot be written. */

#include <tinysong/tinysong_windows.h>

#include <windows.h>

extern const unsigned char song_image[];
extern const unsigned int song_image_size;

#define WIDTH 640
#define HEIGHT 360
#define WATCHED_CHANNEL 0

static HANDLE rows_file = INVALID_HANDLE_VALUE;
static tinysong_song* song;

/* No C library. The compiler may turn a zeroed structure into a call of memset, so the program
 * brings its own, as it brings its own entry point (the library's memset is internal to it). */
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* to, int value, size_t count)
{
    unsigned char* p = (unsigned char*)to;
    while (count--)
        *p++ = (unsigned char)value;
    return to;
}

/* The few string helpers the program needs. */
static int same_text(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

static int write_all(HANDLE file, const void* bytes, DWORD size)
{
    DWORD written;
    return WriteFile(file, bytes, size, &written, NULL) && written == size;
}

/* One row as text: frame order pattern row, then each cell's five bytes in hex. */
static void write_row(const tinysong_row_event* row)
{
    static const char digits[] = "0123456789abcdef";
    char line[64 + TINYSONG_CHANNELS * 11];
    int length = wsprintfA(line, "%lu %d %d %d", (unsigned long)row->frame, row->order, row->pattern, row->row);
    for (int c = 0; c < TINYSONG_CHANNELS; ++c) {
        const unsigned char* cell = &row->cells[c].note;
        line[length++] = ' ';
        for (int k = 0; k < 5; ++k) {
            line[length++] = digits[cell[k] >> 4];
            line[length++] = digits[cell[k] & 15];
        }
    }
    line[length++] = '\n';
    write_all(rows_file, line, (DWORD)length);
}

/* Render-ahead's progress: every row rendered so far goes to the rows file. */
static int on_progress(void* user, size_t done, size_t total)
{
    (void)user, (void)done, (void)total;
    tinysong_row_event row;
    while (tinysong_next_row(song, &row, 0))
        if (rows_file != INVALID_HANDLE_VALUE)
            write_row(&row);
    return 0;
}

static int write_wav(const char* path)
{
    const size_t frames = (size_t)tinysong_length_frames(song) + 2048; /* the whole last block */
    int16_t* samples = (int16_t*)HeapAlloc(GetProcessHeap(), 0, frames * 4);
    if (!samples)
        return 1;
    const size_t rendered = tinysong_render_ahead(song, samples, frames, on_progress, NULL);
    const DWORD bytes = (DWORD)(rendered * 4);
    /* The canonical 44-byte header: RIFF, fmt (PCM, 2 channels, 44,100 Hz, 16-bit), data. */
    DWORD header[11] = {
        0x46464952, 36 + bytes, 0x45564157, 0x20746d66, 16, 0x00020001, TINYSONG_SAMPLE_RATE, TINYSONG_SAMPLE_RATE * 4,
        0x00100004, 0x61746164, bytes};
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    const int ok =
        file != INVALID_HANDLE_VALUE && write_all(file, header, sizeof header) && write_all(file, samples, bytes);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return ok ? 0 : 1;
}

/* Plays the song through the library's output, each row written as it is heard. */
static int play_without_window(void)
{
    tinysong_error error;
    tinysong_output* output = tinysong_play(song, &error);
    tinysong_row_event row;
    int ended = 0;
    if (!output)
        return 1;
    while (!ended) {
        ended = tinysong_output_ended(output); /* then every row has been heard: drain them */
        while (tinysong_output_next_row(output, &row))
            if (rows_file != INVALID_HANDLE_VALUE)
                write_row(&row);
        Sleep(5);
    }
    tinysong_stop(output);
    return 0;
}

/* ---- The window ---------------------------------------------------------------------------- */

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_CLOSE || (message == WM_KEYDOWN && w == VK_ESCAPE)) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

static void draw(HDC dc, const tinysong_position* now, const tinysong_levels* levels, int flash, int rows_seen)
{
    RECT all = {0, 0, WIDTH, HEIGHT};
    HBRUSH background = CreateSolidBrush(RGB(flash, flash / 2, 40));
    FillRect(dc, &all, background);
    DeleteObject(background);
    /* A bar that walks across the pattern with the fractional row, a tick mark per row seen. */
    RECT bar = {0, HEIGHT - 40, (LONG)(now->row_position * WIDTH / 64), HEIGHT - 20};
    HBRUSH bar_brush = CreateSolidBrush(RGB(90, 200, 255));
    FillRect(dc, &bar, bar_brush);
    RECT tick = {(rows_seen * 7) % WIDTH, 20, (rows_seen * 7) % WIDTH + 5, 40};
    FillRect(dc, &tick, bar_brush);
    /* One meter per channel. */
    for (int c = 0; c < TINYSONG_CHANNELS; ++c) {
        const float level = levels->left[c] > levels->right[c] ? levels->left[c] : levels->right[c];
        const int height = (int)(level * 200.0f);
        RECT meter = {20 + c * 19, HEIGHT - 60 - (height > 260 ? 260 : height), 34 + c * 19, HEIGHT - 60};
        FillRect(dc, &meter, bar_brush);
    }
    DeleteObject(bar_brush);
}

static int run_window(void)
{
    WNDCLASSA type = {0};
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleA(NULL);
    type.lpszClassName = "tinysong-intro";
    type.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    RegisterClassA(&type);
    HWND window =
        CreateWindowA("tinysong-intro", "tinysong intro", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                      CW_USEDEFAULT, CW_USEDEFAULT, WIDTH + 16, HEIGHT + 39, NULL, NULL, type.hInstance, NULL);
    tinysong_error error;
    tinysong_output* output = tinysong_play(song, &error);
    if (!window || !output)
        return 1;
    int flash = 0, rows_seen = 0, running = 1;
    while (running && !tinysong_output_ended(output)) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                running = 0;
            DispatchMessageA(&message);
        }
        tinysong_row_event row;
        while (tinysong_output_next_row(output, &row)) {
            ++rows_seen;
            if (row.cells[WATCHED_CHANNEL].note < 254)
                flash = 255;
        }
        const tinysong_position now = tinysong_output_position(output);
        const tinysong_levels levels = tinysong_output_levels(output);
        HDC dc = GetDC(window);
        draw(dc, &now, &levels, flash, rows_seen);
        ReleaseDC(window, dc);
        flash = flash * 7 / 8;
        Sleep(10);
    }
    tinysong_stop(output);
    return 0;
}

/* The program's entry point: no C run-time, so no main and no argv. */
__attribute__((force_align_arg_pointer)) void __stdcall intro_entry(void)
{
    /* The command line's words: the program's name, then the options. */
    char* words[8];
    int count = 0;
    for (char* p = GetCommandLineA(); *p && count < 8;) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        const char end = *p == '"' ? *p++ : ' ';
        words[count++] = p;
        while (*p && *p != end)
            ++p;
        if (*p)
            *p++ = 0;
    }
    tinysong_error error;
    song = tinysong_load(song_image, song_image_size, &error);
    int status = 1;
    const int play = count >= 2 && same_text(words[1], "/play");
    const int rows_word = play ? 2 : 3; /* where /rows may stand */
    if (count >= rows_word + 2 && same_text(words[rows_word], "/rows"))
        rows_file =
            CreateFileA(words[rows_word + 1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (song && count >= 3 && same_text(words[1], "/wav")) {
        status = write_wav(words[2]);
    } else if (song && play) {
        status = play_without_window();
    } else if (song) {
        status = run_window();
    }
    if (rows_file != INVALID_HANDLE_VALUE)
        CloseHandle(rows_file);
    tinysong_free(song);
    ExitProcess((UINT)status);
}

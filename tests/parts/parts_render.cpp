// Renders a module image once through with the player this program is built with and writes
// its 16-bit frames to the standard output; a song the player refuses gets its message on the
// standard error and exit status 3. Built twice (CMakeLists.txt): with every part of the player
// and with only the parts of a plain packed S3M, so that run.sh can compare the two.

#include <tinysong/tinysong.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE > FRAMES\n", argv[0]);
        return 2;
    }
    tinysong::Error error;
    std::unique_ptr<tinysong::Song> song = tinysong::Song::loadFile(argv[1], &error);
    if (song == nullptr) {
        std::fprintf(stderr, "%s\n", error.message);
        return 3;
    }
    std::vector<int16_t> frames(2 * 4096);
    while (const size_t count = song->render(frames.data(), 4096)) {
        if (std::fwrite(frames.data(), sizeof(int16_t), 2 * count, stdout) != 2 * count)
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// tinysong-rows: the smallest useful embedding of tinysong. Plays a song through SDL2 and prints
// each row as the listener hears it: the row's notes and device-parameter commands, and the
// song's position at that moment, corrected by the output's latency. Draws nothing.
//
//   tinysong-rows [--forever] [IMAGE]
//
// Without IMAGE it plays the built-in song. The program runs on one thread: it pulls frames from
// the song whenever SDL's queue runs low and asks what the listener hears between pulls. (With
// an audio callback instead of the queue, the callback would call render() and every other call
// would go under SDL_LockAudioDevice; the latency would then be the device buffer.) Ctrl-C stops
// it: SDL turns SIGINT into a quit event, which the loop looks for between pulls.

#include <tinysong/tinysong.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = tinysong::Song::sampleRate;
constexpr int pullFrames = 1024; // frames per render() call
constexpr int queueTarget = 4096; // keep about this much queued in SDL: 93 ms
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130; // as a shell reports a program that SIGINT ended

const char* const usage = "Usage: tinysong-rows [--forever] [IMAGE]\n"
                          "Plays a tinysong module image (without IMAGE, the built-in song) through SDL2 and prints\n"
                          "each row as it is heard: its time, order and row, the position, the output's latency and\n"
                          "the row's notes and device-parameter commands. Ctrl-C stops it.\n"
                          "\n"
                          "  --forever   play the song again and again instead of once\n"
                          "  -h, --help  print this and exit\n";

std::string noteName(uint8_t note)
{
    static const char* const names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    if (note == tinysong::Cell::noteCut)
        return "^^^";
    if (note == tinysong::Cell::noteRelease)
        return "===";
    return std::string(names[note % 12]) + std::to_string(note / 12);
}

std::string timeText(int64_t frame)
{
    char text[32];
    const int64_t hundredths = frame * 100 / sampleRate;
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                  static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
    return text;
}

// The row's notes and device-parameter writes: what a visual would react to.
std::string describeCells(const tinysong::RowEvent& row)
{
    std::string text;
    for (int c = 0; c < tinysong::RowEvent::channels; ++c) {
        const tinysong::Cell& cell = row.cells[c];
        char part[64];
        if (tinysong::cellHasNote(cell) || cell.note == tinysong::Cell::noteCut ||
            cell.note == tinysong::Cell::noteRelease) {
            std::snprintf(part, sizeof part, " %d:%s", c, noteName(cell.note).c_str());
            text += part;
            if (cell.instrument != 0) {
                std::snprintf(part, sizeof part, "/%d", cell.instrument);
                text += part;
            }
        }
        if (tinysong::cellSetsGlobalParameter(cell)) {
            std::snprintf(part, sizeof part, " global[%d]=%d", cell.command - 0x80, cell.info);
            text += part;
        } else if (tinysong::cellSetsChannelParameter(cell)) {
            std::snprintf(part, sizeof part, " %d:param[%d]=%d", c, cell.command - 0xC0, cell.info);
            text += part;
        }
    }
    return text;
}

bool readFile(const char* path, std::vector<uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* imagePath = nullptr;
    bool forever = false;
    for (int k = 1; k < argc; ++k) {
        const char* argument = argv[k];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argument, "--forever") == 0) {
            forever = true;
        } else if (argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(stderr, "tinysong-rows: unknown option %s (see --help)\n", argument);
            return exitUsage;
        } else if (imagePath != nullptr) {
            std::fprintf(stderr, "tinysong-rows: one image at a time (see --help)\n");
            return exitUsage;
        } else {
            imagePath = argument;
        }
    }

    tinysong::Error error;
    std::unique_ptr<tinysong::Song> song;
    std::vector<uint8_t> image;
    if (imagePath != nullptr) {
        if (!readFile(imagePath, image)) {
            std::fprintf(stderr, "tinysong-rows: cannot read %s\n", imagePath);
            return 1;
        }
        song = tinysong::Song::load(image.data(), image.size(), &error);
    } else {
        song = tinysong::Song::loadBuiltin(&error);
    }
    if (!song) {
        std::fprintf(stderr, "tinysong-rows: %s\n", error.message);
        return 1;
    }
    song->setRepeat(forever ? tinysong::Repeat::forever : tinysong::Repeat::once);

    // The events subsystem installs SDL's SIGINT handler, which posts a quit event.
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "tinysong-rows: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        std::fprintf(stderr, "tinysong-rows: no audio output: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_PauseAudioDevice(device, 0);

    const tinysong::SongInfo info = song->info();
    std::printf("%s, %s long\n", info.name, timeText(info.lengthFrames).c_str());
    std::printf("heard     row      position  latency  | cells\n");

    std::vector<int16_t> pcm(2 * pullFrames);
    bool endShown = false;
    bool interrupted = false;
    for (;;) {
        if (SDL_QuitRequested()) { // Ctrl-C: stop the sound at once, not after what is queued
            SDL_ClearQueuedAudio(device);
            interrupted = true;
            break;
        }

        // Keep SDL's queue topped up.
        auto queuedFrames = [&] { return int64_t(SDL_GetQueuedAudioSize(device) / 4); };
        while (queuedFrames() < queueTarget && !song->finished()) {
            const size_t frames = song->render(pcm.data(), pullFrames);
            SDL_QueueAudio(device, pcm.data(), Uint32(frames * 4));
        }

        // Pulled but not heard: what waits in SDL's queue, and the device's own buffer.
        const int64_t latency = queuedFrames() + obtained.samples;
        tinysong::RowEvent row;
        while (song->nextRow(row, latency)) {
            const tinysong::Position heard = song->position(latency);
            std::printf("%s  %3d/%2d  %8.3f  %4lld ms |%s\n", timeText(row.frame).c_str(), row.order, row.row,
                        heard.rowPosition, static_cast<long long>(latency * 1000 / sampleRate),
                        describeCells(row).c_str());
        }
        std::fflush(stdout);

        if (!endShown && song->ended(latency)) {
            // Heard now, not when it was rendered a moment ago.
            std::printf("%s  end of the song; the voices ring on into the last block\n",
                        timeText(song->lengthFrames()).c_str());
            endShown = true;
        }
        if (song->finished() && queuedFrames() == 0) {
            SDL_Delay(Uint32(obtained.samples * 1000 / sampleRate) + 20); // the device's own buffer
            break;
        }
        SDL_Delay(5);
    }
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    return interrupted ? exitInterrupted : 0;
}

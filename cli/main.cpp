// tinysong: plays the built-in song, or a module image file, through SDL2 or into a file.

#include "CommandLine.h"
#include "Duration.h"
#include "ExitCodes.h"
#include "FileSink.h"
#include "ImageFile.h"
#include "Interruption.h"
#include "SdlOutput.h"
#include "SongFeed.h"
#include "StatusLine.h"

#include "data/BuiltinSong.h"
#include "host/WaveFormat.h"
#include "module/SampleLimits.h"

#include <tinysong/tinysong.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tinysong;
using namespace tinysong::cli;

namespace {

struct Image {
    const uint8_t* bytes;
    int32_t size;
    std::string name; // for messages
};

void report(const std::string& message)
{
    std::fprintf(stderr, "tinysong: %s\n", message.c_str());
}

int loadFailed(const Image& image)
{
    report(image.name + " is not a module image that tinysong can load");
    return exitLoadFailed;
}

int tooLarge(const Image& image)
{
    report(image.name + " is not a module image that tinysong can load: it asks for more than " +
           std::to_string(loadMemoryBudget >> 20) + " MiB of sample memory or " + std::to_string(partialStepsBudget) +
           " steps of synthesis, far beyond any real song");
    return exitLoadFailed;
}

int outOfMemory(const Image& image)
{
    report("out of memory while loading " + image.name + " (the image itself may be fine)");
    return exitOutOfMemory;
}

int printInfo(const Image& image, const Song& song)
{
    const SongInfo info = song.info();
    std::printf("song    %s\n", info.name[0] != '\0' ? info.name : "(no name)");
    std::printf("image   %s, %d bytes\n", image.name.c_str(), image.size);
    std::printf("orders  %d\n", info.orderCount);
    std::printf("speed   %d ticks per row\n", info.initialSpeed);
    std::printf("tempo   %d at the start\n", info.initialTempo);
    std::printf("length  %s (%lld frames at 44,100 Hz)\n", formatDuration(info.lengthFrames).c_str(),
                static_cast<long long>(info.lengthFrames));
    std::printf("\n%s", song.describe(image.bytes, size_t(image.size)).c_str());
    return exitSuccess;
}

// The song pulled in whole blocks, as the program plays it: the file ends with the block in
// which the song ended.
template <typename Sample>
void renderSamples(Song& song, FileSink& sink)
{
    std::vector<Sample> block(size_t(2 * Song::blockFrames));
    while (!song.finished() && !sink.failed()) {
        const size_t frames = song.render(block.data(), size_t(Song::blockFrames));
        sink.writeFrames(block.data(), int32_t(frames));
    }
}

int renderToFile(Song& song, const CommandLine& commandLine)
{
    FileContainer container = FileContainer::wav;
    containerForPath(commandLine.output, container);
    const FileSamples samples = commandLine.floatSamples ? FileSamples::float32 : FileSamples::pcm16;
    FileSink sink(commandLine.output, container, samples);
    if (!sink.open(outputFormat)) {
        report(sink.error());
        return exitFailure;
    }
    if (samples == FileSamples::float32)
        renderSamples<float>(song, sink);
    else
        renderSamples<int16_t>(song, sink);

    if (!sink.commit()) {
        if (interrupted()) {
            report("interrupted; '" + commandLine.output + "' was not written");
            return exitInterrupted;
        }
        report(sink.error());
        return exitFailure;
    }
    if (!commandLine.quiet)
        report("wrote " + commandLine.output + " (" + formatDuration(sink.framesWritten()) + ")");
    return exitSuccess;
}

int playLive(Song& song, const CommandLine& commandLine)
{
    SdlOutput output;
    if (!output.open(outputFormat)) {
        report("no audio output device could be opened (" + output.error() + ")");
        report("to render the song to a file instead, use: tinysong -o song.wav");
        return exitNoAudioDevice;
    }
    const bool showStatus = !commandLine.quiet && ::isatty(STDOUT_FILENO) == 1;
    StatusLine status(stdout, song, [&output] { return output.playedFrames(); });

    feedOutputFromSong(output, song, [&] {
        if (showStatus)
            status.update();
    });
    if (song.finished())
        output.drain();
    if (showStatus)
        status.finish();
    if (interrupted())
        return exitInterrupted;
    if (output.failed()) {
        report(output.error());
        return exitFailure;
    }
    return exitSuccess;
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine commandLine;
    if (const int code = parseCommandLine(argc, argv, commandLine); code != continueRunning)
        return code;

    Image image{builtinSong, builtinSongSize, "the built-in song"};
    std::vector<uint8_t> fileBytes;
    if (!commandLine.image.empty()) {
        std::string error;
        if (!readImageFile(commandLine.image, fileBytes, error)) {
            report(error);
            return exitFailure;
        }
        image = Image{fileBytes.data(), int32_t(fileBytes.size()), "'" + commandLine.image + "'"};
    }

    Error error;
    std::unique_ptr<Song> song = Song::load(image.bytes, size_t(image.size), &error);
    if (!song) {
        if (error.code == ErrorCode::loadFailed)
            return loadFailed(image);
        if (error.code == ErrorCode::tooLarge)
            return tooLarge(image);
        if (error.code == ErrorCode::outOfMemory)
            return outOfMemory(image);
        report(error.message);
        return exitFailure;
    }
    if (commandLine.info)
        return printInfo(image, *song);

    installInterruptionHandlers();
    return commandLine.output.empty() ? playLive(*song, commandLine) : renderToFile(*song, commandLine);
}

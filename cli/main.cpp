// tinysong: plays the built-in song, or a module image file, through SDL2 or into a file.

#include "CommandLine.h"
#include "ExitCodes.h"
#include "FileSink.h"
#include "ImageFile.h"
#include "Interruption.h"
#include "SdlOutput.h"
#include "StatusLine.h"

#include "data/BuiltinSong.h"
#include "host/PlayModule.h"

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

std::string formatDuration(int64_t frames)
{
    const int64_t tenths = frames * 10 / 44100;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

int renderToFile(const Image& image, const CommandLine& commandLine)
{
    FileContainer container = FileContainer::wav;
    containerForPath(commandLine.output, container);
    const FileSamples samples = commandLine.floatSamples ? FileSamples::float32 : FileSamples::pcm16;
    FileSink sink(commandLine.output, container, samples);

    switch (playModule(sink, image.bytes, image.size, &sink)) {
    case PlayStatus::loadFailed:
        return loadFailed(image);
    case PlayStatus::outputUnavailable:
        report(sink.error());
        return exitFailure;
    case PlayStatus::outputFailed:
    case PlayStatus::finished:
        break;
    }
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

int playLive(const Image& image, const CommandLine& commandLine)
{
    SdlOutput output;
    const bool showStatus = !commandLine.quiet && ::isatty(STDOUT_FILENO) == 1;
    StatusLine status(stdout, [&output] { return output.playedFrames(); });

    const PlayStatus result = playModule(output, image.bytes, image.size, showStatus ? &status : nullptr);
    if (result == PlayStatus::loadFailed)
        return loadFailed(image);
    if (result == PlayStatus::outputUnavailable) {
        report("no audio output device could be opened (" + output.error() + ")");
        report("to render the song to a file instead, use: tinysong -o song.wav");
        return exitNoAudioDevice;
    }
    if (result == PlayStatus::finished)
        output.drain();
    if (showStatus)
        status.finish();
    if (interrupted())
        return exitInterrupted;
    if (result == PlayStatus::outputFailed || output.failed()) {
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

    installInterruptionHandlers();
    return commandLine.output.empty() ? playLive(image, commandLine) : renderToFile(image, commandLine);
}

// tinysong: plays the built-in song, or a module image file, through SDL2 or into a file.

#include "CommandLine.h"
#include "Duration.h"
#include "ExitCodes.h"
#include "FileSink.h"
#include "ImageFile.h"
#include "Interruption.h"
#include "PrintableText.h"
#include "S3mOnTheFly.h"
#include "SdlOutput.h"
#include "SongFeed.h"
#include "StatusLine.h"

#include "base/SongParts.h"
#include "data/BuiltinSong.h"
#include "host/WaveFormat.h"
#include "module/SampleLimits.h"

#include "FileIo.h"
#include "S3mReader.h"

#include <tinysong/tinysong.h>

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace tinysong;
using namespace tinysong::cli;
using tinysong::pack::checkOutputTarget;
using tinysong::pack::installInterruptionHandlers;
using tinysong::pack::interrupted;
using tinysong::pack::printableText;

namespace {

struct Image {
    const uint8_t* bytes;
    int32_t size;
    std::string name; // for messages
    int64_t s3mFileSize = 0; // an S3M module packed on the fly: the module's size; else 0
};

// Every message may carry a file name or a song's text: printed with control characters
// replaced.
void report(const std::string& message)
{
    std::fprintf(stderr, "tinysong: %s\n", printableText(message).c_str());
}

// The library's message says why: cut short or malformed, or what the bytes are instead
// (another tracker's module, an S3M that was never packed).
int loadFailed(const Image& image, const Error& error)
{
    report(image.name + ": " + error.message);
    return exitLoadFailed;
}

// A song in which nothing can ever sound would be rendered as minutes of silence, or played to
// a listener as if it were music.
int silentSong(const Image& image)
{
    report(image.name + " loads, but nothing in it can ever be heard (no note meets an instrument with a sound): "
                        "it is not a song tinysong can play");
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

// An S3M module given as the image: packed in memory, its warnings printed (with -q only when
// it fails), and the image becomes the packed one.
int packS3mInput(const CommandLine& commandLine, const std::vector<uint8_t>& fileBytes,
                 std::vector<uint8_t>& packedBytes, Image& image)
{
    std::vector<std::string> warnings;
    std::string error;
    const S3mPacking outcome = packS3mOnTheFly(fileBytes, packedBytes, warnings, error);
    if (!commandLine.quiet || outcome != S3mPacking::packed) {
        for (const std::string& warning : warnings)
            report("warning: " + warning);
    }
    if (outcome == S3mPacking::outOfMemory) {
        report("out of memory while packing the S3M module " + image.name + " (the module itself may be fine)");
        return exitOutOfMemory;
    }
    if (outcome == S3mPacking::failed) {
        report(image.name + " is an S3M module that cannot be packed for the player: " + error);
        return exitLoadFailed;
    }
    image = Image{packedBytes.data(), int32_t(packedBytes.size()), image.name, int64_t(fileBytes.size())};
    return continueRunning;
}

int printInfo(const Image& image, const Song& song)
{
    const SongInfo info = song.info();
    std::printf("song    %s\n", info.name[0] != '\0' ? printableText(info.name).c_str() : "(no name)");
    if (image.s3mFileSize > 0)
        std::printf("image   %s, an S3M module of %lld bytes, packed on the fly into %d bytes with tinysong-pack's "
                    "defaults\n",
                    printableText(image.name).c_str(), static_cast<long long>(image.s3mFileSize), image.size);
    else
        std::printf("image   %s, %d bytes\n", printableText(image.name).c_str(), image.size);
    // A packed S3M in the musician's terms: the S3M's order count and speed, with what the packed
    // layout made of them beside it when it differs.
    if (info.fromS3m) {
        std::printf("orders  %d", info.s3mOrderCount);
        if (info.orderCount != info.s3mOrderCount)
            std::printf(" (packed in play order into %d pattern slots)", info.orderCount);
        std::printf("\nspeed   %d ticks per row", info.s3mInitialSpeed);
        if (info.initialSpeed != info.s3mInitialSpeed)
            std::printf(" (the packed song plays %d on a finer row grid)", info.initialSpeed);
        std::printf("\ntempo   %d at the start\n", info.s3mInitialTempo);
    } else {
        std::printf("orders  %d\n", info.orderCount);
        std::printf("speed   %d ticks per row\n", info.initialSpeed);
        std::printf("tempo   %d at the start\n", info.initialTempo);
    }
    std::printf("length  %s (%lld frames at 44,100 Hz)\n", formatDuration(info.lengthFrames).c_str(),
                static_cast<long long>(info.lengthFrames));
    if (!info.audible)
        std::printf("sound   none: no note of the song meets an instrument with a sound\n");
    // What a program built for this song alone needs (make windows-song builds it with these).
    std::printf("parts  ");
    for (size_t k = 0; k < std::size(songPartNames); ++k) {
        if ((info.parts >> k & 1u) != 0)
            std::printf(" %s", songPartNames[k]);
    }
    std::printf("%s\n", info.parts == 0 ? " none" : "");
    Error error;
    const std::string description = song.describe(image.bytes, size_t(image.size), &error);
    if (!error.ok()) {
        report(error.message);
        return exitOutOfMemory;
    }
    std::printf("\n%s", printableText(description, true).c_str());
    return exitSuccess;
}

// The song pulled in whole blocks, as the program plays it: the file ends with the block in
// which the song ended.
template <typename Sample> void renderSamples(Song& song, FileSink& sink)
{
    std::vector<Sample> block(size_t(2 * Song::blockFrames));
    while (!song.finished() && !sink.failed()) {
        const size_t frames = song.render(block.data(), size_t(Song::blockFrames));
        sink.writeFrames(block.data(), int32_t(frames));
    }
}

// A duration for --max-length that covers the song: whole minutes below an hour, else hours.
std::string maxLengthCovering(int64_t frames)
{
    const int64_t seconds = (frames + Song::sampleRate - 1) / Song::sampleRate;
    return seconds < 3600 ? std::to_string((seconds + 59) / 60) + "m" : std::to_string((seconds + 3599) / 3600) + "h";
}

int renderToFile(Song& song, const CommandLine& commandLine)
{
    // From the exact length, before a byte is written: a song of days (which a few hundred
    // bytes of image can make) would fill the disk for hours.
    const int64_t length = song.lengthFrames();
    const double limitFrames = std::floor(commandLine.maxLengthSeconds * Song::sampleRate);
    if (double(length) > limitFrames) {
        report("the song lasts " + formatDuration(length) + ", longer than the limit of " +
               formatDuration(int64_t(limitFrames)) + " for rendering to a file; to render it all the same, add " +
               "--max-length " + maxLengthCovering(length));
        return exitUsage;
    }
    // Once: every block up to and including the one in which the song ends.
    const int64_t renderedFrames = (length / Song::blockFrames + 1) * Song::blockFrames;

    FileContainer container = FileContainer::wav;
    containerForPath(commandLine.output, container);
    const FileSamples samples = commandLine.floatSamples ? FileSamples::float32 : FileSamples::pcm16;
    if (std::string error; !fitContainerToLength(container, samples, renderedFrames, error)) {
        report(error);
        return exitUsage;
    }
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

int run(int argc, char** argv)
{
    // For printableText: which characters the terminal can print is the locale's business.
    std::setlocale(LC_CTYPE, "");

    CommandLine commandLine;
    if (const int code = parseCommandLine(argc, argv, commandLine); code != continueRunning)
        return code;
    if (!commandLine.output.empty()) {
        if (const std::string problem = checkOutputTarget(commandLine.output, commandLine.image); !problem.empty()) {
            report(problem);
            return exitFailure;
        }
    }

    Image image{builtinSong, builtinSongSize, "the built-in song"};
    std::vector<uint8_t> fileBytes;
    if (!commandLine.image.empty()) {
        std::string error;
        if (!readImageFile(commandLine.image, fileBytes, error)) {
            report(error);
            return exitFailure;
        }
        // An empty file is bytes that are no image, not a missing image (whose pointer is null).
        static const uint8_t noBytes = 0;
        image = Image{fileBytes.empty() ? &noBytes : fileBytes.data(), int32_t(fileBytes.size()),
                      "'" + commandLine.image + "'"};
    }
    std::vector<uint8_t> packedBytes;
    if (!commandLine.image.empty() && pack::isS3mModule(fileBytes)) {
        if (const int code = packS3mInput(commandLine, fileBytes, packedBytes, image); code != continueRunning)
            return code;
    }

    Error error;
    std::unique_ptr<Song> song = Song::load(image.bytes, size_t(image.size), &error);
    if (!song) {
        if (error.code == ErrorCode::loadFailed)
            return loadFailed(image, error);
        if (error.code == ErrorCode::tooLarge)
            return tooLarge(image);
        if (error.code == ErrorCode::outOfMemory)
            return outOfMemory(image);
        report(error.message);
        return exitFailure;
    }
    if (commandLine.info)
        return printInfo(image, *song);
    if (!song->info().audible)
        return silentSong(image);

    installInterruptionHandlers();
    return commandLine.output.empty() ? playLive(*song, commandLine) : renderToFile(*song, commandLine);
}

} // namespace

int main(int argc, char** argv)
{
    int code = run(argc, argv);
    // What --info, --help and --version print is the answer: lost on a full disk or a closed
    // pipe, it must not be reported as done.
    errno = 0;
    std::cout.flush();
    const bool coutFailed = std::cout.fail();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || coutFailed) {
        const int why = errno;
        report(std::string("cannot write the standard output") +
               (why != 0 ? std::string(": ") + std::strerror(why) : ""));
        if (code == exitSuccess)
            code = exitFailure;
    }
    return code;
}

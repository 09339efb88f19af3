#include "CommandLine.h"

#include "ExitCodes.h"
#include "FileSink.h"

#include <CLI/CLI.hpp>

#include <map>

namespace tinysong::cli {

namespace {

std::string checkOutputPath(const std::string& path)
{
    FileContainer container;
    if (!containerForPath(path, container))
        return "cannot tell the file type of '" + path + "': name it .wav or .flac";
    return {};
}

// After the unit is applied: seconds, which must be more than none.
std::string checkPositiveDuration(const std::string& seconds)
{
    double value = 0;
    if (!CLI::detail::lexical_cast(seconds, value) || !(value > 0))
        return "the longest song to render must last more than nothing";
    return {};
}

} // namespace

int parseCommandLine(int argc, char** argv, CommandLine& commandLine)
{
    CLI::App app{"tinysong: plays a tracker song, live or into a sound file.\n"
                 "Without IMAGE it plays the song built into the program.",
                 "tinysong"};
    app.set_version_flag("--version", std::string("tinysong ") + TINYSONG_VERSION);
    app.add_option("IMAGE", commandLine.image,
                   "Module image file, or S3M module (packed on the fly), to play instead of the built-in song")
        ->type_name("FILE");
    CLI::Option* output =
        app.add_option("-o,--output", commandLine.output,
                       "Render to FILE (.wav: 16-bit WAV, RF64 past 4 GiB; .flac: 16-bit FLAC) instead of playing")
            ->type_name("FILE")
            ->check(CLI::Validator(checkOutputPath, "", "sound file"));
    app.add_flag("--float", commandLine.floatSamples,
                 "With -o FILE.wav: write 32-bit float samples (the mix before 16-bit conversion)")
        ->needs(output);
    app.add_option("--max-length", commandLine.maxLengthSeconds,
                   "With -o: render songs up to this long, such as 90m or 2h (default 1h); a longer song is\n"
                   "refused before rendering")
        ->type_name("DURATION")
        ->transform(CLI::AsNumberWithUnit(std::map<std::string, double>{{"s", 1}, {"m", 60}, {"min", 60}, {"h", 3600}},
                                          CLI::AsNumberWithUnit::Options(CLI::AsNumberWithUnit::CASE_INSENSITIVE |
                                                                         CLI::AsNumberWithUnit::UNIT_REQUIRED),
                                          "s|m|h")
                        .description(""))
        ->check(CLI::Validator(checkPositiveDuration, "", "positive duration"))
        ->needs(output);
    app.add_flag("-q,--quiet", commandLine.quiet, "Print nothing but errors");
    app.add_flag("--info", commandLine.info,
                 "Print the song's name, order count, speed, tempo and exact length, then exit")
        ->excludes(output);

    try {
        app.parse(argc, argv);
        if (commandLine.floatSamples) {
            FileContainer container = FileContainer::wav;
            containerForPath(commandLine.output, container);
            if (container != FileContainer::wav)
                throw CLI::ValidationError("--float", "float samples need a .wav file; FLAC holds integers only");
        }
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? exitSuccess : exitUsage;
    }
    return continueRunning;
}

} // namespace tinysong::cli

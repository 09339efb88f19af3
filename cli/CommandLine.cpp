/*
 * Builds the tinysong command line with CLI11 and fills a CommandLine from argv. Validators run
 * during parsing: the output path must name a .wav or .flac file and --max-length must parse as a
 * duration, while needs and excludes tie --float, --max-length and --info to -o. After a
 * successful parse the duration text becomes seconds and --float is refused for anything but WAV.
 * Every parse error, help or version request ends in app.exit, whose text is printed before the
 * exit code is returned.
 */
#include "CommandLine.h"

#include "Duration.h"
#include "ExitCodes.h"
#include "FileSink.h"
#include "PrintableText.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>

namespace tinysong::cli {

using pack::printableText;

namespace {

// CLI11 validator: an empty string accepts the path, any other string is the message reported. The
// container found here is thrown away and worked out again in the --float check.
std::string checkOutputPath(const std::string& path)
{
    FileContainer container;
    if (!containerForPath(path, container))
        return "cannot tell the file type of '" + path + "': name it .wav or .flac";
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
    // Kept as a pointer so that --float and --max-length can declare needs(output).
    CLI::Option* output =
        app.add_option("-o,--output", commandLine.output,
                       "Render to FILE (.wav: 16-bit WAV, RF64 past 4 GiB; .flac: 16-bit FLAC) instead of playing")
            ->type_name("FILE")
            ->check(CLI::Validator(checkOutputPath, "", "sound file"));
    app.add_flag("--float", commandLine.floatSamples,
                 "With -o FILE.wav: write 32-bit float samples (the mix before 16-bit conversion)")
        ->needs(output);
    // Held as text because the validator only checks it; the value in seconds is taken after parse
    // succeeds.
    std::string maxLength;
    app.add_option("--max-length", maxLength,
                   "With -o: render songs up to this long, such as 90m, 2h or 1h30m (default 1h, at most\n"
                   "1000h); a longer song is refused before rendering")
        ->type_name("DURATION")
        ->check(CLI::Validator(
            [](const std::string& text) {
                double seconds = 0;
                std::string error;
                return parseDuration(text, seconds, error) ? std::string() : error;
            },
            "", "duration"))
        ->needs(output);
    app.add_flag("-q,--quiet", commandLine.quiet, "Print nothing but errors");
    app.add_flag("--info", commandLine.info,
                 "Print the song's name, order count, speed, tempo and exact length, then exit")
        ->excludes(output);

    try {
        app.parse(argc, argv);
        // Skipped when the option is absent, so the default of 3600 seconds stays; "1h30m" sets
        // 5400.
        if (!maxLength.empty()) {
            std::string error;
            parseDuration(maxLength, commandLine.maxLengthSeconds, error); // checked above
        }
        if (commandLine.floatSamples) {
            // The -o validator already accepted the extension, so this call only chooses between
            // WAV and FLAC; the wav default is never the deciding value.
            FileContainer container = FileContainer::wav;
            containerForPath(commandLine.output, container);
            // Thrown as a CLI11 ParseError so that this refusal takes the same path as a parse
            // error: printed by app.exit and ending in exitUsage.
            if (container != FileContainer::wav)
                throw CLI::ValidationError("--float", "float samples need a .wav file; FLAC holds integers only");
        }
    } catch (const CLI::ParseError& error) {
        // The messages quote the arguments as given: printed with control characters replaced.
        std::ostringstream out;
        std::ostringstream err;
        const int code = app.exit(error, out, err);
        std::cout << printableText(out.str(), true);
        std::cerr << printableText(err.str(), true);
        // Help and version also arrive as ParseError, with CLI11 code 0. Every nonzero code is
        // folded into exitUsage.
        return code == 0 ? exitSuccess : exitUsage;
    }
    return continueRunning;
}

} // namespace tinysong::cli

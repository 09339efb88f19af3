// tinysong-pack: turns an S3M song into a tinysong module image (or a C++ source holding one).

#include "CppEmitter.h"
#include "FileIo.h"
#include "ImageAssembler.h"
#include "Interruption.h"
#include "PackConfig.h"
#include "PrintableText.h"
#include "S3mReader.h"
#include "SizeReport.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>

namespace {

constexpr const char* description =
    "Packs a Scream Tracker 3 song (S3M) into a tinysong module image.\n"
    "The song is laid out in play order (order jumps resolved, a looping song ends where it\n"
    "would repeat). Where the song needs it, rows are laid out on a finer grid (down to one\n"
    "row per tick, same tempo) so that speed changes, note and pattern delays, pattern loops,\n"
    "note cuts, volume slides, tremolo and tremor play as a tracker plays them (--no-bake:\n"
    "not). Other commands the player does not act on are dropped, with a warning saying what\n"
    "that changes.\n"
    "Samples are stored as delta PCM (lossless) unless the configuration or --encode says\n"
    "otherwise. A size report goes to standard output, warnings to standard error.";

constexpr const char* footer =
    "Configuration (TOML):\n"
    "  encoding = \"delta\"              default encoding: delta, ima or partial\n"
    "  master_device = true            attach the master effects device\n"
    "  keep_unused_instruments = false keep instruments that no played cell names\n"
    "  bake = true                     timing and volume effects on a finer row grid\n"
    "  source_map = true               where the rows came from in the S3M, for the library\n"
    "  [instrument.3]\n"
    "  encoding = \"ima\"\n"
    "  soft_attack = true              new notes fade in\n"
    "  [instrument.12]\n"
    "  pad = true                      slot 12 becomes the pad generator\n"
    "\n"
    "Exit status: 0 on success, 1 when the song cannot be packed (nothing is written)\n"
    "or standard output cannot be written (the image is), 2 for a usage error, 130 when\n"
    "stopped by a signal (nothing is written).";

// File names, configuration keys and values, and names from the song reach the terminal: every
// message goes out with the characters the locale cannot print replaced.
void report(const std::string& message)
{
    std::cerr << "tinysong-pack: " << tinysong::pack::printableText(message) << "\n";
}

// Whatever went to standard output must have arrived: a size report lost to a full disk or a
// closed descriptor is a failure to say so (a pipe whose reader has gone raises SIGPIPE, which
// ends the packer with 130). Empty, or why it was lost.
std::string standardOutputProblem()
{
    errno = 0;
    std::cout.flush();
    if (!std::cout.fail())
        return {};
    return std::string("cannot write to standard output: ") + (errno != 0 ? std::strerror(errno) : "write error");
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tinysong::pack;
    // For printableText: which characters the terminal can print is the locale's business.
    std::setlocale(LC_CTYPE, "");
    CLI::App app(description, "tinysong-pack");
    app.footer(footer);
    app.set_version_flag("--version", std::string("tinysong-pack ") + TINYSONG_VERSION);

    std::string input;
    std::string output;
    std::string cppName;
    std::string configPath;
    std::vector<std::string> encodeOptions;
    bool masterDevice = false;
    bool quiet = false;
    bool noBake = false;
    bool noSourceMap = false;
    app.add_option("song", input, "the S3M song to pack")->required();
    app.add_option("-o,--output", output, "the image to write (replaced atomically)")->required();
    app.add_option("--cpp", cppName,
                   "write a C++ source defining tinysong::NAME[] and NAMESize instead of the binary image");
    app.add_option("-c,--config", configPath, "a TOML file choosing encodings and devices");
    app.add_option("-e,--encode", encodeOptions,
                   "N=ENCODING for instrument N (or all=ENCODING); "
                   "delta, ima or partial; overrides the configuration");
    app.add_flag("--master-device", masterDevice, "attach the master effects device");
    app.add_flag("-q,--quiet", quiet, "print no size report");
    app.add_flag("--no-source-map", noSourceMap,
                 "leave out where the image's rows came from in the S3M (a few bytes per order, five per "
                 "S3M row on a row grid), which only the embedding interface reads");
    app.add_flag("--no-bake", noBake,
                 "lay the song out row for row as written: speed changes, delays, loops, volume slides, "
                 "tremolo and tremor are dropped instead of written into a finer row grid");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The messages quote the arguments as given.
        std::ostringstream out;
        std::ostringstream err;
        int code = app.exit(error, out, err);
        std::cout << printableText(out.str(), true);
        std::cerr << printableText(err.str(), true);
        if (const std::string problem = standardOutputProblem(); !problem.empty()) {
            report("error: " + problem);
            return 1;
        }
        return code == 0 ? 0 : 2;
    }

    // A signal ends the packer at once, its temporary file removed (long stages such as the
    // partial analysis poll nothing); a file-size limit fails the write instead of killing it.
    installInterruptionHandlers(Stopping::atOnce);

    Diagnostics diagnostics;
    // Each warning once, whether the run succeeds or fails later (a failed write comes after
    // the warnings were printed).
    const auto printWarnings = [&diagnostics] {
        for (const std::string& warning : diagnostics.warnings)
            report("warning: " + warning);
        diagnostics.warnings.clear();
    };
    try {
        // Before anything is read: a wrong output should not cost the user a long pack first.
        if (const std::string problem = checkOutputTarget(output, input); !problem.empty())
            throw PackError(problem);
        if (!configPath.empty() && sameFile(configPath, output))
            throw PackError("'" + output + "' is the configuration; refusing to overwrite it");
        PackConfig config = configPath.empty() ? PackConfig{} : loadPackConfig(configPath);
        for (const std::string& option : encodeOptions)
            applyEncodeOption(config, option);
        if (masterDevice)
            config.masterDevice = true;
        if (noBake)
            config.bake = false;
        if (noSourceMap)
            config.sourceMap = false;
        if (!cppName.empty() && !isCppIdentifier(cppName))
            throw PackError("--cpp " + cppName + ": not a C++ identifier");

        std::vector<uint8_t> file = readWholeFile(input, s3mMaxFileSize);
        const S3mSong song = readS3mNamed(file, input, diagnostics);
        PackResult result = packSong(song, config, diagnostics);
        printWarnings();
        requireImageLoads(result.image);

        std::string bytes = cppName.empty()
                                ? std::string(result.image.begin(), result.image.end())
                                : emitCppImage(result.image, cppName, std::filesystem::path(input).filename().string());
        writeFileAtomically(output, bytes);
        if (!quiet) {
            std::cout << printableText(input + " -> " + output) << ": " << result.patterns.patterns.size()
                      << " patterns in play order, " << result.image.size() << " bytes\n";
            std::cout << printableText(formatSizeReport(result.sizes), true);
            if (const std::string problem = standardOutputProblem(); !problem.empty())
                throw PackError(problem + "; the size report is lost (" + output + " was written)");
        }
    } catch (const PackError& error) {
        printWarnings();
        report(std::string("error: ") + error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        printWarnings();
        report("error: out of memory");
        return 1;
    } catch (const std::exception& error) {
        printWarnings();
        report(std::string("error: ") + error.what());
        return 1;
    }
    return 0;
}

// tinysong-partial-eval: encodes sounds as partial streams and judges what the player's own
// decoder makes of them. Without inputs it judges the built-in synthetic instruments.
//
//   tinysong-partial-eval                      the synthetic set
//   tinysong-partial-eval sound.wav            a sound file (mixed to mono)
//   tinysong-partial-eval song.s3m:7           instrument 7 of an S3M file (song.s3m: all of them)

#include "S3mSamples.h"

#include "partial/PartialEncoder.h"
#include "partial/PartialEvaluation.h"
#include "partial/TestSounds.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

using namespace tinysong::partial;

namespace {

// One sound to judge: a display name, the rate passed to the encoder as the stream's rate unit,
// and mono samples in the player's scale.
struct Input {
    std::string name;
    int32_t sampleRate;
    std::vector<float> samples;
};

// Reads any file that libsndfile opens and mixes it to mono by averaging the channels, so a stereo
// frame (0.5, -0.1) becomes 0.2. It returns a list of one so the caller can treat it like an S3M
// file, which can give several inputs.
std::vector<Input> readSoundFile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Passing nullptr to sf_strerror reports the error of the last failed sf_open.
    if (file == nullptr)
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    // The buffer holds frames times channels values because sf_readf_float counts in frames but
    // writes the channels interleaved.
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Input input{std::filesystem::path(path).filename().string(), info.samplerate,
                std::vector<float>(size_t(info.frames), 0.0f)};
    // Each channel is divided by the channel count before it is added, which keeps the mix in the
    // range of the loudest channel.
    for (size_t f = 0; f < input.samples.size(); ++f) {
        for (int c = 0; c < info.channels; ++c)
            input.samples[f] += interleaved[f * size_t(info.channels) + size_t(c)] / float(info.channels);
    }
    return {input};
}

std::vector<Input> readS3m(const std::string& argument)
{
    std::string path = argument;
    // 0 stands for every sample instrument in the file.
    int32_t wanted = 0;
    // The colon only splits the argument when it comes after ".s3m". "song.s3m:7" gives path
    // "song.s3m" and instrument 7. In "C:/x/song.s3m" the only colon lies before ".s3m", so the
    // whole argument stays the path.
    const size_t colon = argument.rfind(':');
    if (colon != std::string::npos && argument.find(".s3m") < colon) {
        path = argument.substr(0, colon);
        // std::stoi throws std::invalid_argument on a non-number, and main's handler reports it.
        wanted = std::stoi(argument.substr(colon + 1));
    }
    std::vector<Input> inputs;
    for (S3mSample& sample : readS3mSamples(path)) {
        if (wanted != 0 && sample.instrument != wanted)
            continue;
        // The name uses the file stem, so instrument 7 of song.s3m named "Piano" shows as "song:7
        // Piano".
        const std::string name =
            std::filesystem::path(path).stem().string() + ":" + std::to_string(sample.instrument) + " " + sample.name;
        // The instrument's c2Speed becomes the rate, because the stream's rate unit must be the
        // sample's own rate. The samples are moved out of the loop's temporary vector.
        inputs.push_back(Input{name, sample.c2Speed, std::move(sample.samples)});
    }
    // This is also thrown when the file has no sample instruments at all.
    if (inputs.empty())
        throw std::runtime_error("no such sample instrument in " + path);
    return inputs;
}

// Writes mono 32-bit float WAV, so the samples are stored without conversion to integers.
void writeWav(const std::string& path, const std::vector<float>& samples, int32_t sampleRate)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"tinysong-partial-eval: encode sounds as partial streams and judge the player's rendering",
                 "tinysong-partial-eval"};
    std::vector<std::string> paths;
    PartialEncoderOptions options;
    std::string outputDirectory;
    app.add_option("INPUT", paths, "Sound file, or SONG.s3m[:INSTRUMENT]; none: the synthetic set");
    // capture_default_str shows the option's default value in the help text.
    app.add_option("-t,--tracks", options.maximumTracks, "Track budget")->capture_default_str();
    app.add_flag("--wide", options.wideAmplitudes, "16-bit amplitudes");
    app.add_flag("--phases", options.storePhases, "Store a phase plane");
    // With CLI11's "!" prefix, passing --no-phase-lock sets phaseLock to false.
    app.add_flag("!--no-phase-lock", options.phaseLock, "Store measured frequencies as they are");
    // The range in the help text is built from maximumAnalysisWindow so it follows that constant.
    // The value itself is not checked here.
    app.add_option("--window", options.analysisWindow,
                   "Analysis window in samples (0: automatic; even, 64 to " +
                       std::to_string(tinysong::partial::maximumAnalysisWindow) + ")")
        ->capture_default_str();
    app.add_option("--range", options.dynamicRangeDb, "Dynamic range in dB")->capture_default_str();
    app.add_option("--min-frames", options.minimumPartialFrames, "Shortest partial kept")->capture_default_str();
    app.add_option("-o,--output", outputDirectory, "Write each source and its rendering as WAV files here");
    // On --help or bad arguments, CLI11_PARSE returns from main with the parser's exit code.
    CLI11_PARSE(app, argc, argv);

    try {
        std::vector<Input> inputs;
        // The synthetic set is used only when no INPUT is given.
        if (paths.empty()) {
            for (TestSound& sound : makeTestSounds())
                inputs.push_back(Input{sound.name, sound.sampleRate, std::move(sound.samples)});
        }
        for (const std::string& path : paths) {
            // Any path containing either spelling goes to the S3M reader, including "song.s3m:7".
            // Everything else goes to libsndfile.
            const bool s3m = path.find(".s3m") != std::string::npos || path.find(".S3M") != std::string::npos;
            // The temporary vector returned by either reader lives for the whole loop, so its
            // inputs can be moved out.
            for (Input& input : s3m ? readS3m(path) : readSoundFile(path))
                inputs.push_back(std::move(input));
        }
        // The headings use the same widths as the row format below, so the 12 columns line up.
        std::printf("%-34s %6s %7s %6s %9s %6s %6s %7s %7s %7s %5s %7s\n", "sound", "rate", "frames", "window",
                    "partials", "tracks", "points", "bytes", "ratio", "SNR dB", "lag", "LSD dB");
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Input& input = inputs[i];
            PartialEncoderReport report;
            // The report receives the encoder's own figures (window used, partials, tracks,
            // points), while the quality figures come from judging the bytes.
            const std::vector<uint8_t> stream = encodePartialStream(input.samples.data(), int32_t(input.samples.size()),
                                                                    input.sampleRate, options, &report);
            // Uses the default alignment search of ±256 frames.
            const PartialQuality quality =
                judgePartialStream(input.samples.data(), int32_t(input.samples.size()), stream);
            // Printed as kept/found, e.g. "24/31".
            const std::string partials =
                std::to_string(report.partialsKept) + "/" + std::to_string(report.partialsFound);
            // "%-34.34s" cuts names to 34 characters. The ratio is shown as a percentage: a
            // ratioToPcm8 of 0.125 prints as "12.5%".
            std::printf("%-34.34s %6d %7zu %6d %9s %6d %6lld %7lld %6.1f%% %7.2f %5d %7.2f\n", input.name.c_str(),
                        input.sampleRate, input.samples.size(), report.analysisWindow, partials.c_str(),
                        report.trackCount, (long long)report.pointCount, (long long)quality.byteCount,
                        100.0 * quality.ratioToPcm8, quality.snrDb, quality.bestLag, quality.spectralDistanceDb);
            if (!outputDirectory.empty()) {
                // Called for every input; it does nothing once the directory exists.
                std::filesystem::create_directories(outputDirectory);
                // Files are numbered from 1 in input order, e.g. "out/3-source.wav", rather than
                // named after the sound, whose name can hold colons and spaces.
                const std::string stem = outputDirectory + "/" + std::to_string(i + 1);
                writeWav(stem + "-source.wav", input.samples, input.sampleRate);
                // The stream is rendered again by the player's decoder at the source's length and
                // written at the source's rate, so the two files can be compared side by side.
                writeWav(stem + "-partials.wav", renderWithPlayer(stream, int32_t(input.samples.size())),
                         input.sampleRate);
            }
        }
    } catch (const std::exception& error) {
        // The first error ends the whole run. Rows already printed stay on stdout.
        std::fprintf(stderr, "tinysong-partial-eval: %s\n", error.what());
        return 1;
    }
    return 0;
}

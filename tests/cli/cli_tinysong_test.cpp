// Runs the built tinysong executable: exit codes, file output, and that a failed run never
// leaves a half-written file or harms an existing one. Never needs a sound card. Also the
// program's parts that a run cannot show cheaply: the file container for a length, the text
// made printable, how an S3M module is told from a plain image.

#include "ApiSongs.h"
#include "pack/PackS3mBuilder.h"

#include "FileSink.h"
#include "ImageAssembler.h"
#include "PrintableText.h"
#include "S3mReader.h"
#include "host/SampleConversion.h"
#include "tinysong/tinysong.h"
#include "tinysong/tinysong_c.h"
#include "writer/ModuleWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <thread>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string binary = std::string(TINYSONG_BINARY_DIR) + "/tinysong";

// Runs a shell command line (no single quotes in it) with a time limit, its output discarded;
// the exit code, or -1 if it did not exit.
int run(const std::string& commandLine)
{
    const std::string limited = "timeout 120 sh -c '" + commandLine + "' >/dev/null 2>&1";
    const int status = std::system(limited.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string quoted(const fs::path& path)
{
    std::string text(1, '"');
    text += path.string();
    text += '"';
    return text;
}

std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& content)
{
    writeFile(path, std::string(content.begin(), content.end()));
}

std::string readText(const fs::path& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Whether a file holds exactly `text`; a large file (a render where none belongs) is not read.
bool fileHolds(const fs::path& path, const std::string& text)
{
    std::error_code error;
    return fs::file_size(path, error) == text.size() && !error && readText(path) == text;
}

// A run with what it printed.
struct Outcome {
    int status; // the exit code, or -1 if it did not exit
    std::string out;
    std::string err;
};

// Runs a shell command line (no single quotes in it) in `directory`, keeping what it prints.
Outcome runKeepingOutput(const fs::path& directory, const std::string& commandLine)
{
    const fs::path out = directory / "stdout.txt";
    const fs::path err = directory / "stderr.txt";
    const std::string limited = "cd " + ("\"" + directory.string() + "\"") + " && timeout 120 sh -c '" + commandLine +
                                "' >\"" + out.string() + "\" 2>\"" + err.string() + "\"";
    const int status = std::system(limited.c_str());
    Outcome outcome{status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
    fs::remove(out);
    fs::remove(err);
    return outcome;
}

uint32_t u32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint16_t u16(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// The parts of a WAV file the tests look at.
struct Wave {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> data;
};

bool parseWave(const std::vector<uint8_t>& bytes, Wave& wave)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    if (u32(bytes, 4) != bytes.size() - 8)
        return false;
    bool haveFormat = false;
    bool haveData = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(bytes, at + 4);
        if (at + 8 + size > bytes.size())
            return false;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            wave.formatTag = u16(bytes, at + 8);
            wave.channels = u16(bytes, at + 10);
            wave.rate = u32(bytes, at + 12);
            wave.bits = u16(bytes, at + 22);
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            wave.data.assign(bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + size));
            haveData = true;
        }
        at += 8 + size + (size & 1);
    }
    return haveFormat && haveData;
}

class TinysongCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = fs::temp_directory_path() /
                    ("tinysong-cli-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    // Everything in the directory except the named files: leftovers of a failed run.
    std::vector<std::string> otherFiles(const std::vector<std::string>& expected) const
    {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                others.push_back(name);
        }
        return others;
    }

    fs::path directory;
};

} // namespace

TEST_F(TinysongCommand, usageErrorsExitWithTwo)
{
    const char* cases[] = {
        "--no-such-option",
        "--float", // needs -o
        "-o song.mp3", // unknown file type
        "-o song.flac --float", // FLAC holds no floats
        "first.img second.img", // one image at most
        "-o", // -o without a file
    };
    for (const char* arguments : cases)
        EXPECT_EQ(run("cd " + quoted(directory) + " && " + binary + " " + arguments), 2) << arguments;
    EXPECT_TRUE(otherFiles({}).empty());
}

TEST_F(TinysongCommand, helpAndVersionExitWithZero)
{
    EXPECT_EQ(run(binary + " --help"), 0);
    EXPECT_EQ(run(binary + " --version"), 0);
    const fs::path version = directory / "version.txt";
    ASSERT_EQ(std::system((binary + " --version > " + quoted(version)).c_str()), 0);
    const std::vector<uint8_t> text = readFile(version);
    EXPECT_EQ(std::string(text.begin(), text.end()).rfind("tinysong ", 0), 0u);
}

TEST_F(TinysongCommand, badImagesGiveTheirOwnExitCodes)
{
    EXPECT_EQ(run(binary + " " + quoted(directory / "missing.img")), 1);
    EXPECT_EQ(run(binary + " " + quoted(directory)), 1); // a directory is no file
    writeFile(directory / "junk.img", "not a module");
    EXPECT_EQ(run(binary + " -o " + quoted(directory / "out.wav") + " " + quoted(directory / "junk.img")), 3);
    EXPECT_EQ(run(binary + " " + quoted(directory / "junk.img")), 3); // before any device is tried
    EXPECT_EQ(otherFiles({"junk.img"}), std::vector<std::string>{});
}

// The 16-bit file holds whole blocks of what a device would get; the float file holds the
// same blocks before conversion, so converting it gives the 16-bit file sample for sample.
TEST_F(TinysongCommand, rendersTheBuiltInSongToWaveFiles)
{
    const fs::path pcm = directory / "song.wav";
    const fs::path floats = directory / "song-float.WAV";
    ASSERT_EQ(run(binary + " -q -o " + quoted(pcm)), 0);
    ASSERT_EQ(run(binary + " -q --float -o " + quoted(floats)), 0);

    Wave pcmWave;
    ASSERT_TRUE(parseWave(readFile(pcm), pcmWave));
    EXPECT_EQ(pcmWave.formatTag, 1);
    EXPECT_EQ(pcmWave.channels, 2);
    EXPECT_EQ(pcmWave.rate, 44100u);
    EXPECT_EQ(pcmWave.bits, 16);
    ASSERT_GT(pcmWave.data.size(), 0u);
    EXPECT_EQ(pcmWave.data.size() % 8192, 0u) << "whole blocks of 2048 frames";

    Wave floatWave;
    ASSERT_TRUE(parseWave(readFile(floats), floatWave));
    EXPECT_EQ(floatWave.formatTag, 3); // IEEE float
    EXPECT_EQ(floatWave.channels, 2);
    EXPECT_EQ(floatWave.rate, 44100u);
    EXPECT_EQ(floatWave.bits, 32);
    ASSERT_EQ(floatWave.data.size(), pcmWave.data.size() * 2);

    const size_t samples = pcmWave.data.size() / 2;
    for (size_t k = 0; k < samples; ++k) {
        float sample;
        int16_t value;
        std::memcpy(&sample, floatWave.data.data() + 4 * k, 4);
        std::memcpy(&value, pcmWave.data.data() + 2 * k, 2);
        ASSERT_GE(sample, -1.0f);
        ASSERT_LE(sample, 1.0f);
        ASSERT_EQ(value, tinysong::pcm16FromSample(sample)) << "sample " << k;
    }
    EXPECT_EQ(otherFiles({"song.wav", "song-float.WAV"}), std::vector<std::string>{});
}

TEST_F(TinysongCommand, rendersFlacByTheFileName)
{
    const fs::path flac = directory / "song.flac";
    ASSERT_EQ(run(binary + " -q -o " + quoted(flac)), 0);
    const std::vector<uint8_t> bytes = readFile(flac);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
}

// A failed render (a load failure, a file-size limit hit mid-write, a missing directory)
// leaves an existing target as it was and no temporary file behind.
TEST_F(TinysongCommand, failedRenderLeavesExistingFileIntact)
{
    const fs::path target = directory / "keep.wav";
    const std::string precious = "an earlier render that must survive";
    writeFile(target, precious);
    writeFile(directory / "junk.img", "not a module");

    EXPECT_EQ(run(binary + " -o " + quoted(target) + " " + quoted(directory / "junk.img")), 3);
    // A file-size limit of 4 KiB (dash counts 512-byte units) or 8 KiB (bash): the very first
    // block, 8 KiB of samples after the header, cannot be written.
    EXPECT_EQ(run("ulimit -f 8; exec " + binary + " -o " + quoted(target)), 1);

    const std::vector<uint8_t> after = readFile(target);
    EXPECT_EQ(std::string(after.begin(), after.end()), precious);
    EXPECT_EQ(otherFiles({"keep.wav", "junk.img"}), std::vector<std::string>{});

    EXPECT_EQ(run(binary + " -o " + quoted(directory / "no-such-directory" / "song.wav")), 1);
}

// Live playback through SDL's disk driver, which consumes the queue without waiting when its
// delay is 0: the song plays to its end and the program exits 0.
TEST_F(TinysongCommand, playsLiveThroughSdlAndExitsWithZero)
{
    const fs::path raw = directory / "device.raw";
    EXPECT_EQ(run("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=" + quoted(raw) + " " + binary), 0);
    EXPECT_GE(fs::file_size(raw), 8192u) << "at least one block reached the device";
}

// No output device: a clear failure that points at -o, not an endless wait.
TEST_F(TinysongCommand, noAudioDeviceExitsWithFourAndSuggestsAFile)
{
    const fs::path messages = directory / "stderr.txt";
    const int status =
        std::system(("SDL_AUDIODRIVER=no-such-driver timeout 60 " + binary + " 2> " + quoted(messages)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    const std::vector<uint8_t> text = readFile(messages);
    const std::string message(text.begin(), text.end());
    EXPECT_NE(message.find("no audio output device"), std::string::npos) << message;
    EXPECT_NE(message.find("-o "), std::string::npos) << message;
}

// ---------------------------------------------------------------------------------------------
// S3M modules given to the player

namespace {

using tinysong::pack::testing::FixtureSample;
using tinysong::pack::testing::noteCell;
using tinysong::pack::testing::S3mFixture;

// A short S3M song: one looped sample, notes in two channels, one with a volume above 64 that
// the packer limits with a warning.
S3mFixture s3mSong()
{
    S3mFixture fixture;
    FixtureSample sample;
    for (int k = 0; k < 200; ++k)
        sample.left.push_back(int16_t(std::lround(100.0 * std::sin(k * 0.2))));
    sample.looped = true;
    sample.loopEnd = 200;
    fixture.instruments = {sample};
    fixture.orders = {0, 0, 255};
    fixture.patterns[0]->set(0, 0, noteCell(4, 0, 1)).set(16, 1, noteCell(4, 7, 1)).set(32, 0, noteCell(4, 4, 1, 70));
    return fixture;
}

// What the program must play for an S3M: the packer's image with its defaults, pulled in whole
// blocks to the end of the block in which the song ends.
std::vector<int16_t> packedAndRendered(const std::vector<uint8_t>& s3m)
{
    using namespace tinysong::pack;
    Diagnostics diagnostics;
    const std::vector<uint8_t> image = packSong(readS3m(s3m, diagnostics), PackConfig{}, diagnostics).image;
    tinysong::Error error;
    auto song = tinysong::Song::load(image.data(), image.size(), &error);
    EXPECT_TRUE(song) << error.message;
    std::vector<int16_t> samples;
    int16_t block[2 * 2048];
    while (song && !song->finished()) {
        const size_t frames = song->render(block, 2048);
        samples.insert(samples.end(), block, block + 2 * frames);
    }
    return samples;
}

std::vector<int16_t> samplesOf(const Wave& wave)
{
    std::vector<int16_t> samples(wave.data.size() / 2);
    std::memcpy(samples.data(), wave.data.data(), samples.size() * 2);
    return samples;
}

// A plain image as the module writer makes it: the S3M header marks and "SCRM", a delta-PCM
// sample.
std::vector<uint8_t> plainImage()
{
    using namespace tinysong::writer;
    ModuleLayout layout;
    layout.variant = ModuleVariant::plain;
    layout.header.songName = "plain";
    layout.orders = {0, 1};
    layout.patternPointers = {0, 0};
    layout.instruments.push_back(InstrumentEntry{sampleInstrument(tinysong::packDeltaPcm, 4),
                                                 encodeDeltaPcm({1, 2, 3, 4}, nullptr, false, false)});
    return buildModuleImage(layout);
}

} // namespace

// A Scream Tracker 3 module plays as the packer packs it by default, its warnings printed unless
// -q; --info says it was packed on the fly. It used to load as a plain image whose samples have
// no data: silence, exit 0.
TEST_F(TinysongCommand, playsAnS3mModulePackedOnTheFly)
{
    const std::vector<uint8_t> s3m = s3mSong().build();
    writeFile(directory / "song.s3m", s3m);

    const Outcome render = runKeepingOutput(directory, binary + " -o song.wav song.s3m");
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_NE(render.err.find("tinysong: warning: limited volumes above 64 to 64: 2 times"), std::string::npos)
        << render.err;
    Wave wave;
    ASSERT_TRUE(parseWave(readFile(directory / "song.wav"), wave));
    const std::vector<int16_t> expected = packedAndRendered(s3m);
    ASSERT_GT(expected.size(), 0u);
    EXPECT_TRUE(samplesOf(wave) == expected) << "the render is not the packed song";
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](int16_t v) { return v != 0; }));

    const Outcome quiet = runKeepingOutput(directory, binary + " -q -o quiet.wav song.s3m");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    const Outcome info = runKeepingOutput(directory, binary + " --info song.s3m");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("an S3M module of " + std::to_string(s3m.size()) + " bytes, packed on the fly"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("variant: stream image"), std::string::npos) << info.out;
    // In the S3M's terms: its three orders (the third ends the song), which the packed layout
    // plays from two pattern slots.
    EXPECT_NE(info.out.find("orders  3 (packed in play order into 2 pattern slots)\nspeed   6 ticks per row\n"),
              std::string::npos)
        << info.out;

    // One the packer cannot read (cut inside its sample data) does not load.
    writeFile(directory / "cut.s3m", std::vector<uint8_t>(s3m.begin(), s3m.end() - 50));
    const Outcome cut = runKeepingOutput(directory, binary + " -o cut.wav cut.s3m");
    EXPECT_EQ(cut.status, 3);
    EXPECT_NE(cut.err.find("is an S3M module that cannot be packed"), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("beyond the end of the file"), std::string::npos) << cut.err;
    EXPECT_EQ(otherFiles({"song.s3m", "song.wav", "quiet.wav", "cut.s3m"}), std::vector<std::string>{});
}

// A plain image keeps loading as one, though it carries the S3M header marks.
TEST_F(TinysongCommand, plainImageStaysAPlainImage)
{
    writeFile(directory / "plain.img", plainImage());
    const Outcome info = runKeepingOutput(directory, binary + " --info plain.img");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("variant: plain image (magic \"SCRM\")"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("packed on the fly"), std::string::npos) << info.out;
}

// Which files are S3M modules: the header marks, and an instrument that only Scream Tracker
// gives a sound, and none stored as only tinysong stores them.
TEST(S3mDetection, tellsModulesFromPlainImages)
{
    using tinysong::pack::isS3mModule;
    auto withInstrument = [](uint8_t type, const char* magic, uint8_t pack, uint32_t length) {
        std::vector<uint8_t> file = s3mSong().build();
        const size_t header = size_t(file[96 + 3] | file[96 + 4] << 8) * 16; // three orders, then pointers
        file[header] = type;
        std::memcpy(file.data() + header + 76, magic, 4);
        file[header + 30] = pack;
        for (int k = 0; k < 4; ++k)
            file[header + 16 + k] = uint8_t(length >> (8 * k));
        return file;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool s3m;
    };
    const std::vector<uint8_t> whole = s3mSong().build();
    std::vector<uint8_t> noMarker = whole;
    noMarker[29] = 17;
    std::vector<uint8_t> pointerOutside = whole;
    pointerOutside[96 + 3] = 0xFF;
    pointerOutside[96 + 4] = 0xFF;
    const Case cases[] = {
        {"a sample stored raw", whole, true},
        {"the S3M cut after its header", std::vector<uint8_t>(whole.begin(), whole.begin() + 100), false},
        {"an AdLib instrument", withInstrument(2, "SCRI", 0, 0), true},
        {"a DP30ADPCM sample", withInstrument(1, "SCRS", 1, 200), true},
        {"a sample without frames", withInstrument(1, "SCRS", 0, 0), false},
        {"a delta PCM sample", withInstrument(1, "SCRS", tinysong::packDeltaPcm, 200), false},
        {"an IMA ADPCM sample", withInstrument(1, "SCRS", tinysong::packImaAdpcm, 200), false},
        {"a device instrument", withInstrument(8, "CRSI", 0, 0), false},
        {"a generated sample", withInstrument(9, "CRSS", 0, 0), false},
        {"file type 17 instead of 16", noMarker, false},
        {"an instrument pointer outside the file", pointerOutside, false},
        {"a plain image from the module writer", plainImage(), false},
        {"a stream image", tinysong::testing::SongSketch{}.image(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isS3mModule(c.file), c.s3m) << c.what;
}

// Files of another tracker, and S3Ms that were never packed, would load as plain images in
// which nothing sounds (an IT file gave 35:50 of silence, with exit 0). The library refuses
// them with a message that names them; a plain image whose title merely begins like one loads.
std::vector<uint8_t> foreignFile(const char* magic, size_t at, size_t size)
{
    std::vector<uint8_t> file(size, 0);
    std::memcpy(file.data() + at, magic, std::strlen(magic));
    return file;
}

TEST(ForeignFiles, theLibraryNamesWhatItWasGiven)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* named; // in the message; null: loads
    };
    std::vector<uint8_t> titledImpm = tinysong::testing::SongSketch{}.image();
    std::memcpy(titledImpm.data(), "IMPM", 4);
    const Case cases[] = {
        {"an Impulse Tracker module", foreignFile("IMPM", 0, 600), "Impulse Tracker module (IT)"},
        {"a FastTracker 2 module", foreignFile("Extended Module: ", 0, 600), "FastTracker 2 module (XM)"},
        {"a ProTracker module", foreignFile("M.K.", 1080, 2000), "ProTracker module (MOD)"},
        {"an S3M never packed", s3mSong().build(), "never packed"},
        {"a stream image titled IMPM", titledImpm, nullptr},
        {"a plain image", plainImage(), nullptr},
    };
    for (const Case& c : cases) {
        tinysong::Error error;
        const auto song = tinysong::Song::load(c.bytes.data(), c.bytes.size(), &error);
        if (c.named == nullptr) {
            EXPECT_TRUE(song) << c.what << ": " << error.message;
            continue;
        }
        EXPECT_FALSE(song) << c.what;
        EXPECT_EQ(error.code, tinysong::ErrorCode::loadFailed) << c.what;
        EXPECT_NE(std::string(error.message).find(c.named), std::string::npos) << c.what << ": " << error.message;
    }
    // The C interface, where an S3M is most likely handed over by mistake: it says what to do.
    const std::vector<uint8_t> s3m = s3mSong().build();
    tinysong_error error{};
    EXPECT_EQ(tinysong_load(s3m.data(), s3m.size(), &error), nullptr);
    EXPECT_EQ(error.code, TINYSONG_LOAD_FAILED);
    EXPECT_NE(std::string(error.message).find("tinysong-pack"), std::string::npos) << error.message;
}

// The program says what a file is when it is not something it plays, and does not play a song
// in which nothing can be heard; an empty file is bytes that are no image, not a null pointer.
TEST_F(TinysongCommand, refusesForeignEmptyAndSilentFilesSayingWhy)
{
    writeFile(directory / "stille.s3m", foreignFile("IMPM", 0, 600));
    writeFile(directory / "empty.img", "");
    writeFile(directory / "silent.img", tinysong::testing::SongSketch{}.image()); // an instrument, no note
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"-o out.wav stille.s3m", 3, "'stille.s3m': the bytes are an Impulse Tracker module (IT), not a module image"},
        {"--info stille.s3m", 3, "Impulse Tracker module (IT)"},
        {"-o out.wav empty.img", 3, "'empty.img': the bytes are not a module image that tinysong can load"},
        {"-o out.wav silent.img", 3, "nothing in it can ever be heard"},
        {"silent.img", 3, "nothing in it can ever be heard"}, // refused before a device is opened
    };
    for (const Case& c : cases) {
        const Outcome outcome = runKeepingOutput(directory, binary + " " + c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << c.arguments << ": " << outcome.err;
        EXPECT_EQ(outcome.err.find("pointer is null"), std::string::npos) << c.arguments;
    }
    const Outcome info = runKeepingOutput(directory, binary + " --info silent.img");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("sound   none"), std::string::npos) << info.out;
    EXPECT_EQ(otherFiles({"stille.s3m", "empty.img", "silent.img"}), std::vector<std::string>{});
}

// What --info, --version and --help print is the answer: lost on a full disk, it is a failure.
TEST_F(TinysongCommand, anAnswerThatCannotBeWrittenIsAFailure)
{
    for (const char* arguments : {"--info", "--version", "--help"}) {
        const Outcome outcome = runKeepingOutput(directory, binary + " " + arguments + " >/dev/full");
        EXPECT_EQ(outcome.status, 1) << arguments;
        EXPECT_NE(outcome.err.find("cannot write the standard output"), std::string::npos) << outcome.err;
    }
}

// ---------------------------------------------------------------------------------------------
// Absurd lengths

namespace {

// A silent stream image of `orders` patterns at the given speed and tempo: at speed 255 and
// tempo 33 a row lasts 255 ticks of 3340 frames, 19.3 seconds, and four patterns 82 minutes.
// One note at the start, then empty rows: long songs from a few hundred bytes.
std::vector<uint8_t> sparseSong(int orders, uint8_t speed, uint8_t tempo)
{
    tinysong::testing::SongSketch sketch;
    sketch.note(0, 0, 0, 48);
    sketch.patternCount = orders;
    sketch.orders.clear();
    for (int k = 0; k < orders; ++k)
        sketch.orders.push_back(uint8_t(k));
    sketch.speed = speed;
    sketch.tempo = tempo;
    return sketch.image();
}

} // namespace

// Rendering into a file stops at a limit (an hour unless --max-length says otherwise), checked
// from the exact length before anything is written. A song of 82 minutes from an image of a
// few hundred bytes used to be rendered in full.
TEST_F(TinysongCommand, refusesToRenderSongsLongerThanTheLimit)
{
    const std::vector<uint8_t> longSong = sparseSong(4, 255, 33);
    ASSERT_LT(longSong.size(), 1000u);
    writeFile(directory / "long.img", longSong);
    writeFile(directory / "keep.wav", "an earlier render");

    const Outcome refused = runKeepingOutput(directory, binary + " -o keep.wav long.img");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("the song lasts 1:22:"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--max-length 2h"), std::string::npos) << refused.err;
    EXPECT_TRUE(fileHolds(directory / "keep.wav", "an earlier render"));

    const Outcome info = runKeepingOutput(directory, binary + " --info long.img");
    EXPECT_NE(info.out.find("length  1:22:"), std::string::npos) << info.out;

    // A song of 23.04 seconds (three patterns of 64 rows of 6 ticks of 882 frames).
    writeFile(directory / "short.img", sparseSong(3, 6, 125));
    struct Case {
        const char* arguments;
        int status;
    };
    const Case cases[] = {
        {"--max-length 20s -o short.wav short.img", 2},
        {"--max-length 23s -o short.wav short.img", 2},
        {"--max-length 0.4m -o short.wav short.img", 0}, // 24 seconds
        {"--max-length 1H -o short.wav short.img", 0},
        {"--max-length 30 -o short.wav short.img", 2}, // a duration needs its unit
        {"--max-length 0s -o short.wav short.img", 2},
        {"--max-length -5s -o short.wav short.img", 2},
        {"--max-length 10s short.img", 2}, // only -o has a limit
        {"--max-length 1h30m -o short.wav short.img", 0},
        {"--max-length 0m24s -o short.wav short.img", 0},
        {"--max-length 1000h -o short.wav short.img", 0},
        {"--max-length 1001h -o short.wav short.img", 2}, // no limit at all is not a limit
        {"--max-length 1e308s -o short.wav short.img", 2},
        {"--max-length 99999999999999999999h -o short.wav short.img", 2},
        {"--max-length 30m1h -o short.wav short.img", 2}, // the units from the largest down
        {"--max-length 1h30 -o short.wav short.img", 2},
        {"--max-length 1.s -o short.wav short.img", 2},
    };
    for (const Case& c : cases) {
        fs::remove(directory / "short.wav");
        EXPECT_EQ(runKeepingOutput(directory, binary + " -q " + c.arguments).status, c.status) << c.arguments;
        EXPECT_EQ(fs::exists(directory / "short.wav"), c.status == 0) << c.arguments;
    }
    EXPECT_EQ(otherFiles({"long.img", "keep.wav", "short.img", "short.wav"}), std::vector<std::string>{});
}

// Live playback has no limit: it costs only the listener's time, who stops it at will. The
// long song starts playing (SDL's disk driver in real time) and ends when interrupted.
TEST_F(TinysongCommand, playsLongSongsLiveUntilStopped)
{
    writeFile(directory / "long.img", sparseSong(4, 255, 33));
    const fs::path raw = directory / "device.raw";
    const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quoted(raw) +
                                " timeout --preserve-status -s TERM 2 " + binary + " -q " +
                                quoted(directory / "long.img");
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_GE(fs::file_size(raw), 8192u) << "the song was playing";
}

// A WAV file counts its sizes in 32 bits; a render that would pass them is written as RF64,
// never with sizes that wrap. FLAC counts frames in 36 bits.
TEST(FileContainers, fitTheLengthOfTheRender)
{
    using tinysong::cli::FileContainer;
    using tinysong::cli::FileSamples;
    struct Case {
        FileContainer container;
        FileSamples samples;
        int64_t frames;
        bool fits;
        FileContainer chosen;
    };
    const int64_t pcmWavLimit = (0xFFFFFFFFll - 4096) / 4; // 16-bit stereo: 4 bytes a frame
    const int64_t floatWavLimit = (0xFFFFFFFFll - 4096) / 8;
    const Case cases[] = {
        {FileContainer::wav, FileSamples::pcm16, 2048, true, FileContainer::wav},
        {FileContainer::wav, FileSamples::pcm16, pcmWavLimit, true, FileContainer::wav},
        {FileContainer::wav, FileSamples::pcm16, pcmWavLimit + 1, true, FileContainer::rf64},
        {FileContainer::wav, FileSamples::float32, floatWavLimit, true, FileContainer::wav},
        {FileContainer::wav, FileSamples::float32, floatWavLimit + 1, true, FileContainer::rf64},
        {FileContainer::wav, FileSamples::pcm16, int64_t(88) * 3600 * 44100, true, FileContainer::rf64},
        {FileContainer::flac, FileSamples::pcm16, int64_t(88) * 3600 * 44100, true, FileContainer::flac},
        {FileContainer::flac, FileSamples::pcm16, (int64_t(1) << 36) - 1, true, FileContainer::flac},
        {FileContainer::flac, FileSamples::pcm16, int64_t(1) << 36, false, FileContainer::flac},
    };
    for (const Case& c : cases) {
        FileContainer container = c.container;
        std::string error;
        EXPECT_EQ(tinysong::cli::fitContainerToLength(container, c.samples, c.frames, error), c.fits) << c.frames;
        EXPECT_EQ(container, c.chosen) << c.frames;
        EXPECT_EQ(error.empty(), c.fits) << error;
    }
}

// The RF64 file itself, written small: its header is RF64's, and it reads back as the frames
// written, 16-bit and float alike.
TEST(FileContainers, writesRf64)
{
    const fs::path directory = fs::temp_directory_path() / ("tinysong-rf64-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    std::vector<int16_t> pcm(2 * 3000);
    std::vector<float> floats(2 * 3000);
    for (size_t k = 0; k < pcm.size(); ++k) {
        pcm[k] = int16_t(k * 7);
        floats[k] = float(pcm[k]) / 32768.0f;
    }
    for (const tinysong::cli::FileSamples samples :
         {tinysong::cli::FileSamples::pcm16, tinysong::cli::FileSamples::float32}) {
        const fs::path target = directory / "song.wav";
        {
            tinysong::cli::FileSink sink(target.string(), tinysong::cli::FileContainer::rf64, samples);
            tinysong::WaveFormat format{};
            format.samplesPerSecond = 44100;
            format.channels = 2;
            ASSERT_TRUE(sink.open(format)) << sink.error();
            sink.writeFrames(pcm.data(), 3000);
            sink.writeFrames(floats.data(), 3000);
            ASSERT_TRUE(sink.commit()) << sink.error();
        }
        const std::vector<uint8_t> bytes = readFile(target);
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
        SF_INFO info{};
        SNDFILE* file = sf_open(target.string().c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(info.frames, 3000);
        std::vector<int16_t> back(2 * 3000);
        std::vector<float> backFloats(2 * 3000);
        if (samples == tinysong::cli::FileSamples::pcm16) {
            EXPECT_EQ(sf_readf_short(file, back.data(), 3000), 3000);
            EXPECT_TRUE(back == pcm);
        } else {
            EXPECT_EQ(sf_readf_float(file, backFloats.data(), 3000), 3000);
            EXPECT_TRUE(backFloats == floats);
        }
        sf_close(file);
    }
    fs::remove_all(directory);
}

// ---------------------------------------------------------------------------------------------
// Text from a song on the terminal

// Every character the locale cannot print becomes '?': the escapes that retitle or clear a
// terminal, BEL, DEL, the C1 controls (the one-byte CSI among them), broken UTF-8.
TEST(PrintableText, replacesWhatATerminalWouldObey)
{
    struct Case {
        const char* locale;
        std::string text;
        std::string printable;
    };
    const Case cases[] = {
        {"C", "Glass Harbour", "Glass Harbour"},
        {"C", "\x1b]0;owned\x07", "?]0;owned?"},
        {"C", "a\x1b[2Jb\x7f", "a?[2Jb?"},
        {"C",
         "\x9b"
         "31m",
         "?31m"},
        {"C", "caf\xc3\xa9", "caf??"}, // no UTF-8 in the C locale
        {"C", "two\nlines\t", "two?lines?"},
        {"C.UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"C.UTF-8",
         "\xc2\x9b"
         "31m",
         "?31m"}, // CSI as a UTF-8 character
        {"C.UTF-8",
         "\x9b"
         "31m",
         "?31m"}, // and as a lone byte
        {"C.UTF-8", "\x1b[2J", "?[2J"},
        {"C.UTF-8", "cut \xc3", "cut ?"},
        {"C.UTF-8", std::string("nul\0", 4), "nul?"},
    };
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const Case& c : cases) {
        if (std::setlocale(LC_CTYPE, c.locale) == nullptr) {
            ADD_FAILURE() << "no locale " << c.locale;
            continue;
        }
        EXPECT_EQ(tinysong::pack::printableText(c.text), c.printable) << c.locale << ": " << c.text;
    }
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(tinysong::pack::printableText("one\ntwo\x07\n", true), "one\ntwo?\n");
    std::setlocale(LC_CTYPE, saved.c_str());
}

// A song's name with escape sequences is printed by --info with them replaced, in the C and a
// UTF-8 locale; the S3M path too (its title, and an instrument name in a warning).
TEST_F(TinysongCommand, printsSongTextWithoutTerminalControls)
{
    tinysong::testing::SongSketch sketch;
    std::vector<uint8_t> image = sketch.image();
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x9b\x7f";
    std::memcpy(image.data(), hostile.data(), hostile.size());
    writeFile(directory / "hostile.img", image);

    S3mFixture fixture = s3mSong();
    fixture.title = "\x1b]2;title\x07";
    fixture.instruments[0]->name = "\x1b[31mred";
    fixture.instruments[0]->loopBegin = 300; // an empty loop: a warning that names the instrument
    fixture.instruments[0]->loopEnd = 300;
    writeFile(directory / "hostile.s3m", fixture.build());

    auto controls = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 32 && c != '\n') || byte == 0x7F || (byte >= 0x80 && byte < 0xA0);
        });
    };
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        const Outcome image = runKeepingOutput(directory, std::string(locale) + " " + binary + " --info hostile.img");
        EXPECT_EQ(image.status, 0);
        EXPECT_NE(image.out.find("song    ?]0;owned??[2J??"), std::string::npos) << locale << "\n" << image.out;
        EXPECT_NE(image.out.find("name: ?]0;owned??[2J??"), std::string::npos) << locale << "\n" << image.out;
        EXPECT_EQ(controls(image.out + image.err), 0) << locale;

        const Outcome s3m = runKeepingOutput(directory, std::string(locale) + " " + binary + " --info hostile.s3m");
        EXPECT_EQ(s3m.status, 0) << s3m.err;
        EXPECT_NE(s3m.err.find("empty loop"), std::string::npos) << s3m.err;
        EXPECT_EQ(controls(s3m.out + s3m.err), 0) << locale << "\n" << s3m.out << s3m.err;
    }
    // A file name is printed the same way.
    writeFile(directory / "bad\x1b[2J.img", "not a module");
    const Outcome named = runKeepingOutput(directory, binary + " \"bad\x1b[2J.img\"");
    EXPECT_EQ(named.status, 3);
    EXPECT_NE(named.err.find("'bad?[2J.img'"), std::string::npos) << named.err;
    // And so are the arguments that the option parser's messages quote.
    for (const char* arguments : {"--max-length \"1\x1b[2Jh\" -o x.wav", "\"--no\x1b[2J\"", "-o \"x\x1b[2J.mp3\""}) {
        const Outcome usage = runKeepingOutput(directory, binary + " " + arguments);
        EXPECT_EQ(usage.status, 2) << arguments;
        EXPECT_EQ(controls(usage.out + usage.err), 0) << arguments << "\n" << usage.err;
    }
}

// ---------------------------------------------------------------------------------------------
// Output files

// The output is checked before the image is even read: the input itself under any name, a
// folder, something that is not a plain file. The input and every file stay as they were.
TEST_F(TinysongCommand, refusesOutputsThatWouldHarmTheInputOrCannotBeWritten)
{
    const std::vector<uint8_t> song = tinysong::testing::SongSketch{}.image();
    writeFile(directory / "s.wav", song); // an image named like a sound file
    fs::create_hard_link(directory / "s.wav", directory / "hard.wav");
    fs::create_symlink(directory / "s.wav", directory / "soft.wav");
    fs::create_directories(directory / "folder.wav");
    ASSERT_EQ(::mkfifo((directory / "pipe.wav").c_str(), 0600), 0);
    writeFile(directory / "junk.img", "not a module");

    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"-o s.wav s.wav", "is the input file"},
        {"-o ./s.wav s.wav", "is the input file"},
        {"-o hard.wav s.wav", "is the input file"},
        {"-o soft.wav s.wav", "is the input file"},
        {"-o s.wav soft.wav", "is the input file"},
        {"-o folder.wav s.wav", "it is a folder"},
        {"-o folder.wav junk.img", "it is a folder"}, // found before the image fails to load
        {"-o pipe.wav s.wav", "not a plain file"},
        {"-o missing/out.wav s.wav", "the folder 'missing' does not exist"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runKeepingOutput(directory, binary + " " + c.arguments);
        EXPECT_EQ(outcome.status, 1) << c.arguments;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.arguments << "\n" << outcome.err;
    }
    EXPECT_TRUE(readFile(directory / "s.wav") == song);
    EXPECT_TRUE(fs::is_symlink(directory / "soft.wav"));
    EXPECT_TRUE(fs::is_empty(directory / "folder.wav"));
    EXPECT_EQ(otherFiles({"s.wav", "hard.wav", "soft.wav", "folder.wav", "pipe.wav", "junk.img"}),
              std::vector<std::string>{});
}

namespace {

// Starts `tinysong -o target` on the built-in song (a few seconds of rendering) with no core
// dumps, waits until its temporary file exists, and sends the signals. Returns the wait status.
int renderAndSignal(const fs::path& target, const std::vector<int>& signals)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Only async-signal-safe calls between fork and exec: this process may have threads.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(binary.c_str(), binary.c_str(), "-o", target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string prefix = "." + target.filename().string() + ".partial-";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < giveUp) {
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            started = started || entry.path().filename().string().rfind(prefix, 0) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(started) << "no temporary file appeared";
    for (int signal : signals)
        ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace

// Every terminating signal the program can catch, during -o, leaves no temporary file and the
// existing target as it was: the outside ones stop the render (exit 130; a second one ends it
// at once), a fault ends the process with its own signal after removing the file, SIGXFSZ
// fails the render as the file-size limit it reports. SIGHUP, SIGQUIT and SIGUSR1 used to
// leave hundreds of megabytes behind.
TEST_F(TinysongCommand, everyCatchableSignalCleansUpTheTemporaryFile)
{
    const fs::path target = directory / "keep.wav";
    writeFile(target, "an earlier render");
    struct Case {
        const char* what;
        std::vector<int> signals;
        int exitCode; // or -1 when the process ends by the signal
        int endingSignal;
    };
    const Case cases[] = {
        {"SIGINT", {SIGINT}, 130, 0},
        {"SIGTERM", {SIGTERM}, 130, 0},
        {"SIGHUP", {SIGHUP}, 130, 0},
        {"SIGQUIT", {SIGQUIT}, 130, 0},
        {"SIGUSR1", {SIGUSR1}, 130, 0},
        {"SIGUSR2", {SIGUSR2}, 130, 0},
        {"SIGALRM", {SIGALRM}, 130, 0},
        {"SIGPIPE", {SIGPIPE}, 130, 0},
        {"SIGRTMIN", {SIGRTMIN}, 130, 0},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, 130, 0},
        {"SIGSEGV", {SIGSEGV}, -1, SIGSEGV},
        {"SIGABRT", {SIGABRT}, -1, SIGABRT},
        // A file-size limit: a write failure (exit 1), not an interruption. It was ignored and the
        // render went on to the end.
        {"SIGXFSZ", {SIGXFSZ}, 1, 0},
    };
    for (const Case& c : cases) {
        const int status = renderAndSignal(target, c.signals);
        if (c.exitCode >= 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.what << ": status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endingSignal) << c.what << ": status " << status;
        }
        EXPECT_TRUE(fileHolds(target, "an earlier render")) << c.what;
        EXPECT_EQ(otherFiles({"keep.wav"}), std::vector<std::string>{}) << c.what;
    }
}

// Output names up to the folder's limit (255 bytes here) are written: the temporary name beside
// them, 16 bytes longer, gives up the end of the target's name to fit. Names of 240 to 255
// bytes failed with "File name too long".
TEST_F(TinysongCommand, writesOutputsWithTheLongestNamesTheFolderTakes)
{
    writeFile(directory / "short.img", sparseSong(1, 1, 255));
    struct Case {
        size_t length;
        int status;
    };
    const Case cases[] = {{239, 0}, {240, 0}, {250, 0}, {255, 0}, {256, 1}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.length - 4, 'n') + ".wav";
        const Outcome outcome = runKeepingOutput(directory, binary + " -q -o " + name + " short.img");
        EXPECT_EQ(outcome.status, c.status) << c.length << "\n" << outcome.err;
        if (c.status == 0) {
            EXPECT_TRUE(fs::exists(directory / name)) << c.length;
            fs::remove(directory / name);
        } else {
            EXPECT_NE(outcome.err.find("File name too long"), std::string::npos) << outcome.err;
        }
        EXPECT_EQ(otherFiles({"short.img"}), std::vector<std::string>{}) << c.length;
    }
}

// Runs the built tinysong executable: exit codes, file output, and that a failed run never
// leaves a half-written file or harms an existing one. Never needs a sound card.

#include "host/SampleConversion.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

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
        directory = fs::temp_directory_path() / ("tinysong-cli-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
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
        "--float",                // needs -o
        "-o song.mp3",            // unknown file type
        "-o song.flac --float",   // FLAC holds no floats
        "first.img second.img",   // one image at most
        "-o",                     // -o without a file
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
    const int status = std::system(("SDL_AUDIODRIVER=no-such-driver timeout 60 " + binary + " 2> " + quoted(messages)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    const std::vector<uint8_t> text = readFile(messages);
    const std::string message(text.begin(), text.end());
    EXPECT_NE(message.find("no audio output device"), std::string::npos) << message;
    EXPECT_NE(message.find("-o "), std::string::npos) << message;
}

// The tinysong program on the embedding interface: --info prints the exact length that the
// interface computes, and a rendered file holds exactly what the interface pulls, to the end of
// the block in which the song ends.

#include "ApiSongs.h"

#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace tinysong {
namespace {

const std::string binary = std::string(TINYSONG_BINARY_DIR) + "/tinysong";

std::string output(const std::string& commandLine)
{
    std::string text;
    if (FILE* pipe = ::popen(("timeout 120 " + commandLine + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// The samples of a 16-bit WAV file's data chunk.
std::vector<int16_t> waveSamples(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0 && at + 8 + size <= bytes.size()) {
            std::vector<int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

class ApiCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = fs::temp_directory_path() / ("tinysong-api-cli-" + std::to_string(::getpid()));
        fs::create_directories(directory);
        testing::SongSketch sketch;
        sketch.patternCount = 2;
        sketch.orders = {0, 1};
        sketch.notesThroughout();
        sketch.command(0, 30, 0, 20, 150);
        sketch.command(1, 40, 2, 3, 0x00); // break out of the last order after row 40
        image = sketch.image();
        imagePath = directory / "song.img";
        std::ofstream(imagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    void TearDown() override { fs::remove_all(directory); }

    fs::path directory;
    fs::path imagePath;
    std::vector<uint8_t> image;
};

TEST_F(ApiCommand, InfoPrintsTheExactLength)
{
    const int64_t expected = 30 * 6 * 882 + (34 + 41) * 6 * 735;
    const std::string text = output(binary + " --info \"" + imagePath.string() + "\"");
    const std::string length = std::to_string(expected) + " frames at 44,100 Hz";
    EXPECT_NE(text.find(length), std::string::npos) << text;
    EXPECT_NE(text.find("orders  2"), std::string::npos) << text;
    // followed by the image's own facts: variant and the instrument table
    EXPECT_NE(text.find("variant: stream image"), std::string::npos) << text;
    EXPECT_NE(text.find("instruments ("), std::string::npos) << text;
}

TEST_F(ApiCommand, RenderedFileHoldsWhatTheInterfacePulls)
{
    const fs::path wave = directory / "song.wav";
    ASSERT_EQ(output(binary + " -q -o \"" + wave.string() + "\" \"" + imagePath.string() + "\""), "");
    const std::vector<int16_t> written = waveSamples(wave);

    Error error;
    auto song = Song::load(image.data(), image.size(), &error);
    ASSERT_TRUE(song) << error.message;
    std::vector<int16_t> pulled;
    int16_t piece[2 * 1000];
    while (size_t n = song->render(piece, 1000))
        pulled.insert(pulled.end(), piece, piece + 2 * n);
    EXPECT_EQ(int64_t(pulled.size() / 2), (song->lengthFrames() / 2048 + 1) * 2048);
    EXPECT_TRUE(written == pulled);
}

} // namespace
} // namespace tinysong

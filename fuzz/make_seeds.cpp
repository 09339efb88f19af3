// Writes the seed corpus of the load fuzzer into the directory given on the command line:
// small valid images that reach every part of the loader, and images of real size packed from
// real songs, so that the fuzzer starts where the size-scaled budgets of the loader apply.
//   load_fuzz_seeds DIRECTORY [SONG.s3m[:CONFIG.toml] | S3M_DIRECTORY]...
// An S3M with a configuration (the built-in song's, say) is packed as that configuration asks
// (partial streams, the pad generator, the master device); the others twice, in delta PCM and
// in IMA ADPCM. Images above maxSeedBytes are passed over. The master device is in the crafted
// images and the built-in song only: its 18 MB record is the dearest thing a load does under
// AddressSanitizer (some 20 ms to map, poison and release), and a seed corpus of real songs
// that all carried it would make most of what the fuzzer tries that slow.

#include "FileIo.h"
#include "ImageAssembler.h"
#include "PackConfig.h"
#include "S3mReader.h"
#include "writer/ModuleWriter.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tinysong;
using namespace tinysong::writer;

namespace {

std::vector<PatternCell> someCells(int patterns)
{
    std::vector<PatternCell> cells(size_t(patterns) * 64 * 32, emptyCell);
    for (int p = 0; p < patterns; ++p) {
        for (int row = 0; row < 64; row += 4) {
            cells[size_t(cellIndex(p, row, 0))] = PatternCell{uint8_t(48 + row % 12), uint8_t(1 + row % 5), 64, 0, 0};
            if (row % 16 == 0)
                cells[size_t(cellIndex(p, row, 1))] = PatternCell{60, 3, 255, 20, 0x90}; // T90 tempo
        }
        cells[size_t(cellIndex(p, 63, 2))] = PatternCell{254, 0, 255, 3, 0};
    }
    return cells;
}

PartialStreamLayout tone(uint16_t frequency, int frames, float timeScale)
{
    PartialStreamLayout layout;
    layout.sourceLength = 4000;
    layout.windowLength = 256;
    layout.overlap = 4;
    layout.timeScale = timeScale;
    layout.tracks = {
        std::vector<StoredPartialPoint>(size_t(frames), StoredPartialPoint{frequency, 180, 0}),
        std::vector<StoredPartialPoint>(size_t(frames / 2), StoredPartialPoint{uint16_t(frequency * 2), 90, 7})};
    layout.tracks[1].push_back(StoredPartialPoint{40000, 90, 0});
    return layout;
}

std::vector<int16_t> sine(int length)
{
    std::vector<int16_t> wave;
    for (int i = 0; i < length; ++i)
        wave.push_back(int16_t(std::lround(9000 * std::sin(i * 0.2))));
    return wave;
}

std::vector<int32_t> saw(int length)
{
    std::vector<int32_t> wave;
    for (int i = 0; i < length; ++i)
        wave.push_back((i * 7) % 200 - 100);
    return wave;
}

std::vector<std::optional<InstrumentEntry>> instruments()
{
    InstrumentFields looped = sampleInstrument(packDeltaPcm, 200, flagLooped, 8363);
    looped.loopBegin = 50;
    looped.loopEnd = 200;
    PartialStreamLayout left = tone(3000, 20, 1.0f);
    PartialStreamLayout right = tone(4500, 12, 3.0f);
    right.hasPhases = true;
    right.wideAmplitudes = true;
    for (auto& track : right.tracks)
        for (StoredPartialPoint& point : track)
            point.amplitude = uint16_t(point.amplitude * 200);
    const std::vector<int16_t> wave = sine(300);
    return {
        InstrumentEntry{looped, encodeDeltaPcm(saw(200), nullptr, false, true)},
        InstrumentEntry{sampleInstrument(packImaAdpcm, 300, flagStereo, 16000), encodeImaAdpcm(wave, &wave)},
        InstrumentEntry{sampleInstrument(packPartialStream, 3000, flagStereo | flagSixteenBit, 22050),
                        encodePartialSample(left, &right)},
        std::nullopt,
        InstrumentEntry{deviceInstrument(), encodeDeviceChunk({1, 2, 3, 4}, 2)},
        InstrumentEntry{generatedInstrument(), encodeDeviceChunk({})},
    };
}

void write(const std::string& directory, const std::string& name, const std::vector<uint8_t>& image)
{
    std::ofstream file(directory + "/" + name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

// Real songs as seeds, up to 128 KB: every image byte above 8 KB raises the loader's
// size-scaled budgets, and the bigger an input the slower it runs (the fuzzer still grows
// inputs to 256 KB, see run.sh).
constexpr size_t maxSeedBytes = 128 * 1024;

void writeSeed(const std::string& directory, const std::string& name, const std::vector<uint8_t>& image)
{
    if (image.size() <= maxSeedBytes)
        write(directory, name, image);
}

void packSeed(const std::string& directory, const std::filesystem::path& song, const std::string& configPath)
{
    using namespace tinysong::pack;
    try {
        const std::vector<uint8_t> bytes = readWholeFile(song.string(), s3mMaxFileSize);
        Diagnostics diagnostics;
        const S3mSong s3m = readS3m(bytes, diagnostics);
        const std::string stem = song.stem().string();
        if (!configPath.empty()) {
            writeSeed(directory, stem + ".tsm", packSong(s3m, loadPackConfig(configPath), diagnostics).image);
            return;
        }
        PackConfig config;
        writeSeed(directory, stem + "-delta.tsm", packSong(s3m, config, diagnostics).image);
        config.defaultEncoding = SampleEncoding::imaAdpcm;
        writeSeed(directory, stem + "-ima.tsm", packSong(s3m, config, diagnostics).image);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "load_fuzz_seeds: %s left out: %s\n", song.string().c_str(), error.what());
    }
}

// SONG.s3m[:CONFIG.toml] or a directory of S3M files.
void packSeeds(const std::string& directory, const std::string& argument)
{
    const size_t colon = argument.find(':');
    const std::filesystem::path path = argument.substr(0, colon);
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.path().extension() == ".s3m")
                packSeed(directory, entry.path(), "");
    } else {
        packSeed(directory, path, colon == std::string::npos ? "" : argument.substr(colon + 1));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [SONG.s3m[:CONFIG.toml] | S3M_DIRECTORY]...\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    std::array<uint8_t, 32> pans{};
    pans.fill(0x20);
    pans[1] = 0x2F;
    pans[3] = 0x68;

    ModuleLayout stream;
    stream.header.orderCount = 4;
    stream.header.initialTempo = 150;
    stream.header.channelSettings.fill(255);
    for (int c = 0; c < 4; ++c)
        stream.header.channelSettings[size_t(c)] = uint8_t(c < 2 ? 0 : 8);
    stream.panTable = pans;
    stream.patternStream = encodePatternStream(someCells(3), 3, {0, 254, 2, 255});
    stream.instruments = instruments();
    stream.chunkList =
        encodeChunkList({Chunk{"JUNK", {1, 2, 3}, std::nullopt}, Chunk{"CODE", encodeDeviceChunk({}), std::nullopt}});
    write(directory, "stream.tsm", buildModuleImage(stream));

    ModuleLayout crem = stream;
    crem.variant = ModuleVariant::crem;
    crem.orders = {0, 1, 254, 2, 255};
    crem.patternPointers = {0, 0, 0};
    write(directory, "crem.tsm", buildModuleImage(crem));

    ModuleLayout plain = crem;
    plain.variant = ModuleVariant::plain;
    plain.header.sampleFormat = 1;
    plain.instruments[0]->data = encodeDeltaPcm(saw(200), nullptr, false, false);
    write(directory, "plain.s3m", buildModuleImage(plain));

    ModuleLayout small;
    small.header.orderCount = 1;
    small.patternStream = encodePatternStream(someCells(1), 1, {0});
    const std::vector<int32_t> wave = saw(40);
    small.instruments = {InstrumentEntry{sampleInstrument(packDeltaPcm, 40, flagSixteenBit | flagStereo, 44100),
                                         encodeDeltaPcm(wave, &wave, true, true)}};
    small.chunkList = masterDeviceChunkList();
    write(directory, "small.tsm", buildModuleImage(small));

    for (int k = 2; k < argc; ++k)
        packSeeds(directory, argv[k]);
    return 0;
}

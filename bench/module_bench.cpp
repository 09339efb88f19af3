// Loading an image shaped like the one the program ships: 37 instrument slots, six mono
// partial-stream instruments of 3 to 22 tracks and 112 to 950 analysis frames, one 7,065-frame
// IMA ADPCM sample, a pattern stream of about 2,450 events and a master device chunk.
// The target: well under 100 ms per load.

#include "module/ModuleLoader.h"
#include "replay/Player.h"
#include "writer/ModuleWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

using namespace tinysong;
using namespace tinysong::writer;

namespace {

// The shape of one partial-stream instrument: the track count, the analysis frames per track, the
// analysis rate, the pitch and time scales, and whether the sample loops.
struct StreamShape {
    int tracks;
    int frames;
    int32_t analysisRate;
    float pitchScale;
    float timeScale;
    bool looped;
};

// Partials that come and go: each track sounds for a stretch of its frames, with a gently
// moving frequency and an amplitude envelope, silent before and after.
InstrumentEntry partialInstrument(const StreamShape& shape, std::mt19937& random)
{
    PartialStreamLayout layout;
    layout.analysisRate = shape.analysisRate;
    layout.windowLength = 1024;
    layout.overlap = 4;
    layout.pitchScale = shape.pitchScale;
    layout.timeScale = shape.timeScale;
    // 256 equals windowLength / overlap here; for 112 frames this gives (112 - 4) * 256 = 27,648.
    layout.sourceLength = (shape.frames - layout.overlap) * 256;
    for (int t = 0; t < shape.tracks; ++t) {
        std::vector<StoredPartialPoint> track(size_t(shape.frames));
        // Each track starts in [0, frames/3) and ends in (frames - frames/4, frames], so the end
        // always lies after the start; frames must be at least 4, or a modulus becomes zero. For
        // 112 frames, start falls in 0..36 and end in 85..112.
        const int start = int(random() % uint32_t(shape.frames / 3));
        const int end = shape.frames - int(random() % uint32_t(shape.frames / 4));
        // For track 0 the base lies between 2,310 and about 2,488 Hz; later tracks go higher, and
        // the clamp below keeps every frequency under 0.45 of the analysis rate (19,845 Hz at
        // 44,100).
        const double base = 1500.0 + (t + 1) * 900.0 * (0.9 + 0.2 * (random() % 100) / 100.0);
        for (int k = 0; k < shape.frames; ++k) {
            const double hertz = base * (1.0 + 0.01 * std::sin(k * 0.05));
            track[size_t(k)].frequency =
                quantizePartialFrequency(std::min(hertz, shape.analysisRate * 0.45), shape.analysisRate);
            // Half a sine over [start, end), and zero outside it.
            const double envelope = (k < start || k >= end) ? 0.0 : std::sin(3.14159 * (k - start) / (end - start));
            // The peak amplitude falls with the track index: 255 for track 0, and about 159 for
            // track 2.
            track[size_t(k)].amplitude = uint16_t(std::lround(255 * envelope / (1 + t * 0.3)));
        }
        layout.tracks.push_back(std::move(track));
    }
    // The sample length follows the time scale: the 950-frame shape gives 946 * 256 * 3 = 726,528
    // frames.
    const int32_t length = int32_t(std::lround(float(layout.sourceLength) * layout.timeScale));
    InstrumentFields fields =
        sampleInstrument(packPartialStream, length, flagSixteenBit | (shape.looped ? flagLooped : 0), 44100);
    // The loop covers the second half of the sample and is set even when the shape does not loop.
    fields.loopBegin = length / 2;
    fields.loopEnd = length;
    return InstrumentEntry{fields, encodePartialSample(layout, nullptr)};
}

std::vector<uint8_t> shippedShapedImage()
{
    // A fixed seed keeps the image identical from run to run.
    std::mt19937 random(2024);
    ModuleLayout layout;
    layout.header.orderCount = 32;
    layout.header.patternCount = 18;
    layout.header.initialTempo = 150;
    layout.header.channelSettings.fill(255);
    for (int c = 0; c < 10; ++c)
        layout.header.channelSettings[size_t(c)] = 8;
    layout.header.channelSettings[10] = layout.header.channelSettings[11] = 127;
    std::array<uint8_t, 32> pans{};
    for (int c = 0; c < 10; ++c)
        pans[size_t(c)] = 40;
    layout.panTable = pans;

    // Notes go only into channels 0 to 9, on every eighth row, each with a one-in-three chance.
    std::vector<PatternCell> cells(size_t(32) * 64 * 32, emptyCell);
    for (int p = 0; p < 32; ++p) {
        for (int c = 0; c < 10; ++c) {
            for (int row = 0; row < 64; row += 8) {
                if (random() % 3 == 0)
                    cells[size_t(cellIndex(p, row, c))] =
                        PatternCell{uint8_t(36 + random() % 36), uint8_t(9), uint8_t(random() % 65), 0, 0};
            }
        }
    }
    std::vector<uint8_t> orders(32);
    for (int k = 0; k < 32; ++k)
        orders[size_t(k)] = uint8_t(k);
    layout.patternStream = encodePatternStream(cells, 32, orders);

    const StreamShape shapes[] = {
        {22, 112, 44100, 1.0f, 1.0f, false}, {12, 300, 44100, 1.0f, 1.0f, true}, {3, 950, 12373, 0.75f, 3.0f, false},
        {8, 200, 12373, 1.0f, 1.0f, false},  {5, 400, 44100, 1.0f, 1.0f, false}, {10, 150, 44100, 1.0f, 1.0f, false},
    };
    // Slot numbers are one-based, so slot 9 takes index 8; the other 31 slots keep their default
    // entries.
    const int partialSlots[] = {9, 14, 33, 34, 35, 36};
    layout.instruments.resize(37);
    for (int i = 0; i < 6; ++i)
        layout.instruments[size_t(partialSlots[i] - 1)] = partialInstrument(shapes[i], random);
    std::vector<int16_t> wave(7065);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = int16_t(std::lround(12000 * std::sin(i * 0.031) * std::exp(-double(i) / 4000)));
    // The last slot, index 36, holds the IMA ADPCM sample.
    layout.instruments[36] =
        InstrumentEntry{sampleInstrument(packImaAdpcm, 7065, 0, 18000), encodeImaAdpcm(wave, nullptr)};
    layout.chunkList = masterDeviceChunkList();
    return buildModuleImage(layout);
}

void loadShippedShapedImage(benchmark::State& state)
{
    // Built once, before any timing starts.
    const std::vector<uint8_t> image = shippedShapedImage();
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    for (auto _ : state) {
        const bool loaded = loadModule(*player, image.data(), int32_t(image.size()));
        benchmark::DoNotOptimize(loaded);
        // Release and re-initialisation are untimed, so each iteration loads into a freshly
        // initialised player.
        state.PauseTiming();
        releaseModule(*player);
        initPlayer(*player);
        state.ResumeTiming();
    }
    state.counters["image bytes"] = double(image.size());
    releaseModule(*player);
}

// Wall time, and the CPU time of every thread (partial streams render on up to four).
BENCHMARK(loadShippedShapedImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

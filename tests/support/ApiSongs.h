#pragma once

// Songs for the embedding interface's tests: small stream images built with the module writer
// (one looped sample, so the mix is not silence, and optionally the master device), and the
// program's own way of playing them, block by block, as the reference.

#include "mix/BlockRenderer.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"
#include "tinysong/tinysong.h"
#include "writer/ModuleWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tinysong::testing {

// A song under construction: patterns of cells, an order list (order k holds k, 254 or 255, as
// the pattern stream stores orders), speed, tempo and channel settings.
struct SongSketch {
    int patternCount = 1;
    std::vector<uint8_t> orders{0};
    uint8_t speed = 6;
    uint8_t tempo = 125;
    std::array<uint8_t, 32> channelSettings{};
    bool masterDevice = false;
    std::vector<PatternCell> cells = std::vector<PatternCell>(size_t(256) * 64 * 32, emptyCell);

    PatternCell& cell(int pattern, int row, int channel) { return cells[size_t(cellIndex(pattern, row, channel))]; }
    void note(int pattern, int row, int channel, int note)
    {
        cell(pattern, row, channel).note = uint8_t(note);
        cell(pattern, row, channel).instrument = 1;
    }
    void command(int pattern, int row, int channel, int command, int info)
    {
        cell(pattern, row, channel).command = uint8_t(command);
        cell(pattern, row, channel).info = uint8_t(info);
    }
    // A note on channel 0 every four rows of every pattern, so every stretch of the song sounds.
    void notesThroughout()
    {
        for (int p = 0; p < patternCount; ++p)
            for (int r = 0; r < 64; r += 4)
                note(p, r, 0, 36 + (r / 4 + p) % 24);
    }

    std::vector<uint8_t> image() const
    {
        using namespace writer;
        ModuleLayout spec;
        spec.variant = ModuleVariant::stream;
        spec.header.orderCount = uint16_t(orders.size());
        spec.header.patternCount = uint16_t(patternCount);
        spec.header.initialSpeed = speed;
        spec.header.initialTempo = tempo;
        spec.header.channelSettings = channelSettings;
        std::vector<PatternCell> used(cells.begin(), cells.begin() + size_t(patternCount) * 64 * 32);
        spec.patternStream = encodePatternStream(used, patternCount, orders);
        // A looped 8-bit sample with some overtones.
        std::vector<int32_t> wave(400);
        for (size_t k = 0; k < wave.size(); ++k)
            wave[k] = int32_t(std::lround(90.0 * std::sin(k * 0.157) + 30.0 * std::sin(k * 0.471)));
        InstrumentFields header = sampleInstrument(packDeltaPcm, int32_t(wave.size()), flagLooped);
        header.loopBegin = 0;
        header.loopEnd = int32_t(wave.size());
        spec.instruments.push_back(InstrumentEntry{header, encodeDeltaPcm(wave, nullptr, false, false)});
        if (masterDevice)
            spec.chunkList = masterDeviceChunkList();
        return buildModuleImage(spec);
    }
};

// The song as the program plays it: initPlayer, load, reset, play once, render blocks until the
// block in which songEnded is raised. Records the first frame of the tick that raised it.
struct ReferenceRun : TickListener {
    std::vector<StereoFrame> frames;
    int64_t endFrame = -1;
    int64_t blockStart = 0;

    void tickRendered(const Player& player, int32_t frameInBlock) override
    {
        if (player.songEnded != 0 && endFrame < 0)
            endFrame = blockStart + frameInBlock;
    }

    // extraBlocks: with repeatCount -1 (forever) the song never ends; render that many blocks.
    bool play(const std::vector<uint8_t>& image, int foreverBlocks = 0)
    {
        auto player = std::make_unique<Player>();
        initPlayer(*player);
        if (!loadModule(*player, image.data(), int32_t(image.size()))) {
            releaseModule(*player);
            return false;
        }
        prepareFilterBankForSong(*player);
        resetPlayer(*player);
        player->running = 1;
        player->repeatCount = foreverBlocks > 0 ? -1 : 0;
        for (int blocks = 0; foreverBlocks > 0 ? blocks < foreverBlocks : player->songEnded == 0; ++blocks) {
            frames.resize(frames.size() + blockFrames);
            blockStart = int64_t(frames.size()) - blockFrames;
            renderBlock(*player, frames.data() + blockStart, this);
        }
        releaseModule(*player);
        return true;
    }
};

// Loads an image as a Song; a load that fails fails the test, with the reason, and gives null.
inline std::unique_ptr<Song> loadSong(const std::vector<uint8_t>& image)
{
    Error error;
    std::unique_ptr<Song> song = Song::load(image.data(), image.size(), &error);
    EXPECT_TRUE(song != nullptr) << error.message;
    return song;
}

} // namespace tinysong::testing

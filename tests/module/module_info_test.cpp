/*
 * Builds a stream image with two patterns, a three-entry order list, a tempo, channel settings, a
 * pan table, a master device chunk and four instrument slots (a looped delta PCM sample, an empty
 * slot, a partial stream and a device), loads it, and checks that the text from describeModule
 * contains each expected fragment.
 */
#include "ModuleFixtures.h"

#include "module/ModuleInfo.h"

#include <gtest/gtest.h>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

TEST(ModuleInfo, ReportsTheFactsOfAnImage)
{
    std::vector<PatternCell> cells(2 * 64 * 32, emptyCell);
    cells[cellIndex(1, 0, 0)] = PatternCell{48, 1, 255, 0, 0};
    PartialStreamLayout tone;
    tone.windowLength = 64;
    tone.tracks = {std::vector<StoredPartialPoint>(10, StoredPartialPoint{2000, 100, 0})};
    InstrumentFields looped = sampleInstrument(packDeltaPcm, 3, flagLooped | flagSoftAttack, 22050);
    // The loop runs from 1 to 3, and the description reports it as "1..2".
    looped.loopBegin = 1;
    looped.loopEnd = 3;
    ModuleLayout layout =
        streamImageWith({InstrumentEntry{looped, encodeDeltaPcm({1, 2, 3}, nullptr, false, true)}, std::nullopt,
                         InstrumentEntry{sampleInstrument(packPartialStream, 400), encodePartialSample(tone, nullptr)},
                         InstrumentEntry{deviceInstrument(), encodeDeviceChunk({1, 2, 3})}});
    layout.header.orderCount = 3;
    layout.header.initialTempo = 150;
    // Every channel but channel 0 gets setting 255; channel 0 gets setting 8, which the text
    // reports as enabled.
    layout.header.channelSettings.fill(255);
    layout.header.channelSettings[0] = 8;
    std::array<uint8_t, 32> pans{};
    // The pan byte 0x68 makes the description mark channel 0 as muted.
    pans[0] = 0x68;
    layout.panTable = pans;
    // With orderCount 3, the stored orders 254 and 1 are described as "skip 1 end".
    layout.patternStream = encodePatternStream(cells, 2, {254, 1});
    layout.chunkList = masterDeviceChunkList();
    const std::vector<uint8_t> image = buildModuleImage(layout);
    LoadedPlayer player;
    ASSERT_TRUE(player.load(image));
    const std::string text = describeModule(*player, image.data(), int32_t(image.size()));

    const char* expected[] = {
        "stream image (\"CRSM\")",
        "speed 6, tempo 150, global volume 64, master volume 48, stereo",
        "orders (3): skip 1 end",
        "   0  setting   8  enabled   pan 137  muted",
        "master device: attached",
        "instruments (4):",
        "delta PCM 8",
        "1..2",
        "22050",
        "looped,soft-attack",
        "partials",
        "device",
        "(1 slots without an instrument)",
    };
    for (const char* fragment : expected)
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
    // The event count in the text must equal the first 32-bit value of the encoded pattern stream.
    EXPECT_NE(text.find(std::to_string(loadI32(layout.patternStream.data())) + " events"), std::string::npos) << text;
}

} // namespace

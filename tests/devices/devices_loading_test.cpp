// Devices as a loaded image attaches them: chosen by slot number alone, the pad computed at
// load, the master chunk replacing the empty master, and instruments no device serves.
#include "ModuleFixtures.h"

#include "mix/BlockRenderer.h"
#include "writer/ModuleWriter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tinysong;
using namespace tinysong::testing;

namespace {

// Builds a generated-sample instrument flagged stereo whose device chunk carries no parameter
// bytes; only the slot it lands in decides whether it gets data.
writer::InstrumentEntry generatedEntry()
{
    writer::InstrumentEntry entry;
    entry.header = writer::generatedInstrument();
    entry.header.flags = flagStereo;
    entry.data = writer::encodeDeviceChunk({});
    return entry;
}

// Instrument slots 1..count, only `slot` filled with the given entry.
writer::ModuleLayout imageWithInstrumentIn(int slot, const writer::InstrumentEntry& entry)
{
    // Sized to `slot` so that slots 1..slot-1 stay empty; for slot 12 there are 12 entries and
    // index 11 holds the instrument. `slot` must be at least 1.
    std::vector<std::optional<writer::InstrumentEntry>> instruments(slot);
    instruments[slot - 1] = entry;
    return streamImageWith(std::move(instruments));
}

} // namespace

TEST(DeviceLoading, generatedSampleInSlot12GetsThePadAtLoad)
{
    LoadedPlayer player;
    // The pad is computed while loading, so its frames exist before any reset or render.
    ASSERT_TRUE(player.load(writer::buildModuleImage(imageWithInstrumentIn(12, generatedEntry()))));
    const Instrument& pad = player.instrument(12);
    ASSERT_NE(pad.decodedFrames, nullptr);
    ASSERT_NE(pad.leftPlane, nullptr);
    EXPECT_EQ(pad.header.length(), 262144);
    float peak = 0.0f;
    // Scans both sides of all 262144 frames; the largest magnitude must come out exactly 1.0, so
    // the check is bit-exact, not approximate.
    for (int32_t k = 0; k < pad.header.length(); ++k)
        peak = std::max({peak, std::fabs(pad.decodedFrames[k].left), std::fabs(pad.decodedFrames[k].right)});
    EXPECT_EQ(peak, 1.0f);
}

TEST(DeviceLoading, generatedSampleOutsideSlot12GetsNoData)
{
    LoadedPlayer player;
    ASSERT_TRUE(player.load(writer::buildModuleImage(imageWithInstrumentIn(11, generatedEntry()))));
    // Outside slot 12 the device instance is still attached, but nothing fills the sample frames.
    EXPECT_NE(player.instrument(11).device, nullptr);
    EXPECT_EQ(player.instrument(11).decodedFrames, nullptr);
}

TEST(DeviceLoading, deviceInstrumentPlaysSilenceAndGetsNoNoteEvents)
{
    writer::InstrumentEntry entry;
    entry.header = writer::deviceInstrument();
    entry.data = writer::encodeDeviceChunk({1, 2, 3});
    // A device instrument in slot 1 with three parameter bytes; the single pattern cell below
    // starts a note on channel 0 with that instrument.
    writer::ModuleLayout layout = imageWithInstrumentIn(1, entry);
    layout.header.channelSettings.fill(255);
    layout.header.channelSettings[0] = 0;
    std::vector<PatternCell> cells(rowsPerPattern * patternChannelCount, emptyCell);
    cells[cellIndex(0, 0, 0)] = {48, 1, 64, 0, 0};
    layout.patternStream = writer::encodePatternStream(cells, 1, {0});

    LoadedPlayer player;
    ASSERT_TRUE(player.load(writer::buildModuleImage(layout)));
    const DeviceInstance* device = player.instrument(1).device;
    ASSERT_NE(device, nullptr);
    // A polyphonic instance has 65 blocks: 64 voice blocks plus the shared one, and paramSize
    // counts the chunk's parameter bytes.
    EXPECT_EQ(device->polyphonic, 1);
    EXPECT_EQ(device->voiceCount, 65);
    EXPECT_EQ(device->paramSize, 3);
    EXPECT_EQ(device->entries.renderVoice, nullptr);
    EXPECT_EQ(device->entries.noteOn, nullptr);

    resetPlayer(*player);
    player->running = 1;
    player->repeatCount = 0;
    std::vector<StereoFrame> block(blockFrames);
    // One block is rendered after the reset; with no renderVoice or noteOn entry the channel stays
    // active while every frame is exactly zero.
    renderBlock(*player, block.data());
    EXPECT_EQ(player->channels[0].active, 1); // the voice keeps playing, silently
    for (const StereoFrame& frame : block) {
        ASSERT_EQ(frame.left, 0.0f);
        ASSERT_EQ(frame.right, 0.0f);
    }
}

TEST(DeviceLoading, masterChunkReplacesTheEmptyMasterAndASecondOneReplacesTheFirst)
{
    writer::ModuleLayout layout = streamImageWith({});
    layout.chunkList = writer::masterDeviceChunkList();
    LoadedPlayer player;
    ASSERT_TRUE(player.load(writer::buildModuleImage(layout)));
    ASSERT_NE(player->masterDevice, nullptr);
    EXPECT_NE(player->masterDevice->entries.process, nullptr);
    EXPECT_EQ(player->masterDevice->player, &*player);

    layout.chunkList =
        writer::encodeChunkList({{"CODE", writer::encodeDeviceChunk({})}, {"CODE", writer::encodeDeviceChunk({7})}});
    LoadedPlayer twice;
    ASSERT_TRUE(twice.load(writer::buildModuleImage(layout)));
    EXPECT_EQ(twice->masterDevice->paramSize, 1); // the second chunk's instance
    EXPECT_NE(twice->masterDevice->entries.process, nullptr);
}

TEST(DeviceLoading, cutOffMasterChunkLeavesLoadSuccessfulAndMasterInactive)
{
    writer::ModuleLayout layout = streamImageWith({});
    // The master chunk is cut off; loading still succeeds, and a master instance exists but has no
    // process entry, so the master is inactive.
    layout.chunkList = writer::encodeChunkList({{"CODE", writer::encodeDeviceChunkRaw(0, 64, {1, 2})}}, false);
    LoadedPlayer player;
    ASSERT_TRUE(player.load(writer::buildModuleImage(layout)));
    ASSERT_NE(player->masterDevice, nullptr);
    EXPECT_EQ(player->masterDevice->entries.process, nullptr);
}

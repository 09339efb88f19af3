/*
 * Tests for the module loader, run on images that the writer fixtures build and then damage in
 * chosen ways. They cover the limits on header counts and the reading of the order list, the
 * master volume, the pan table, and which image variants decode which kinds of instruments. Device
 * and chunk-list reading is checked down to skips, negative sizes and chunks cut off at the
 * image's end. Damaged images are checked for rejection, while other damage still loads with the
 * instrument left without data. The remaining tests cover releasing and loading again, and the
 * shared S3M files, which must load as plain images.
 */
#include "ModuleFixtures.h"
#include "SharedModules.h"

#include "mix/BlockRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace tinysong;
using namespace tinysong::testing;
using namespace tinysong::writer;

namespace {

// The values cycle through 0 to 49, so a sample built from them is never all one value.
std::vector<int32_t> ramp(int count)
{
    std::vector<int32_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(i % 50);
    return values;
}

// An 8-bit mono delta PCM sample of `length` frames holding the ramp.
InstrumentEntry deltaSample(int length, uint8_t flags = 0)
{
    return InstrumentEntry{sampleInstrument(packDeltaPcm, length, flags),
                           encodeDeltaPcm(ramp(length), nullptr, false, false)};
}

// One track of `frames` points at one frequency and amplitude 200, with fixed source, window and
// overlap lengths.
PartialStreamLayout toneLayout(uint16_t frequency, int frames = 12)
{
    PartialStreamLayout layout;
    layout.sourceLength = 1024;
    layout.windowLength = 64;
    layout.overlap = 4;
    layout.tracks = {std::vector<StoredPartialPoint>(size_t(frames), StoredPartialPoint{frequency, 200, 0})};
    return layout;
}

// The sides use 2000 and 5000, so a stereo decode gives sides that differ; a mono sample encodes
// only the left layout.
InstrumentEntry partialSample(int length, bool stereo = false)
{
    const PartialStreamLayout left = toneLayout(2000);
    const PartialStreamLayout right = toneLayout(5000);
    return InstrumentEntry{sampleInstrument(packPartialStream, length, stereo ? flagStereo : 0),
                           encodePartialSample(left, stereo ? &right : nullptr)};
}

TEST(ModuleLoader, ImageShorterThanTheHeaderFails)
{
    LoadedPlayer player;
    std::vector<uint8_t> image = buildModuleImage(streamImageWith({}));
    // Cutting the image to 95 bytes leaves it one byte short of the 96 that the other tests treat
    // as the header; an empty image must fail too.
    image.resize(95);
    EXPECT_FALSE(player.load(image));
    EXPECT_FALSE(player.load({}));
}

TEST(ModuleLoader, HeaderCountsBeyondTheirLimitsAreRejected)
{
    struct Case {
        const char* name;
        uint16_t orderCount, instrumentCount, patternCount;
        bool loads;
    };
    // The limits are 256 orders, 99 instruments and 256 patterns; one more in any single count
    // makes the load fail.
    const Case cases[] = {
        {"256 orders, 99 instruments, 256 patterns", 256, 99, 256, true},
        {"257 orders", 257, 0, 0, false},
        {"100 instruments", 2, 100, 0, false},
        {"257 patterns", 2, 0, 257, false},
    };
    for (const Case& c : cases) {
        ModuleHeaderFields fields;
        fields.magic = "SCRM";
        fields.orderCount = c.orderCount;
        fields.instrumentCount = c.instrumentCount;
        fields.patternCount = c.patternCount;
        const auto header = encodeModuleHeader(fields);
        std::vector<uint8_t> image(header.begin(), header.end());
        // 96 + 257 + 200 + 514 = 1067 bytes is room for the header, the largest order list and the
        // pointers for 100 instruments and 257 patterns, so only the counts decide each case.
        image.resize(96 + 257 + 2 * 100 + 2 * 257, 0); // zero pointers: nothing more to read
        LoadedPlayer player;
        EXPECT_EQ(player.load(image), c.loads) << c.name;
    }
}

TEST(ModuleLoader, OrderListReadsCountsAndPadBytes)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> orders;
        std::optional<uint16_t> storedCount;
        bool pad;
    };
    // A stored count of 0 still reads one order; an odd count is read with or without the pad byte
    // that would make it even.
    const Case cases[] = {
        {"odd count with a pad byte", {0, 1, 2}, std::nullopt, true},
        {"odd count without one", {0, 1, 2}, std::nullopt, false},
        {"count 0 reads one order", {7}, uint16_t(0), false},
        {"even count", {0, 254, 1, 255}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleLayout layout;
        layout.variant = ModuleVariant::plain;
        layout.orders = c.orders;
        layout.orderCountOverride = c.storedCount;
        layout.padOddOrderList = c.pad;
        layout.instruments = {deltaSample(10)};
        LoadedPlayer player;
        ASSERT_TRUE(player.load(buildModuleImage(layout)));
        // The reported count equals the list's length even when 0 was stored, because a count of 0
        // reads one order.
        EXPECT_EQ(player->header.orderCount(), c.orders.size());
        for (size_t k = 0; k < c.orders.size(); ++k)
            EXPECT_EQ(player->orders[k], c.orders[k]);
        // The entry after the last order reads 255.
        EXPECT_EQ(player->orders[c.orders.size()], 255);
        // The instrument pointers were found after the order list (and its pad).
        EXPECT_NE(player.instrument(1).decodedFrames, nullptr);
    }
}

TEST(ModuleLoader, MasterVolumeFloor)
{
    // Only the low seven bits are raised to at least 16, and bit 7 is kept: 5 gives 16, 133 (128 +
    // 5) gives 144, 128 gives 144, and 176 (128 + 48) stays.
    const std::pair<uint8_t, uint8_t> cases[] = {{5, 16}, {133, 144}, {176, 176}, {16, 16}, {0, 16}, {128, 144}};
    for (const auto& [stored, loaded] : cases) {
        ModuleLayout layout = streamImageWith({});
        layout.header.masterVolume = stored;
        LoadedPlayer player;
        ASSERT_TRUE(player.load(buildModuleImage(layout)));
        EXPECT_EQ(player->header.masterVolume(), loaded) << int(stored);
    }
}

TEST(ModuleLoader, PanTableMutesOnlyInCustomImages)
{
    std::array<uint8_t, 32> pans{};
    pans[0] = 0x68; // position 8, muted
    pans[1] = 0x2F;
    for (ModuleVariant variant : {ModuleVariant::stream, ModuleVariant::crem, ModuleVariant::plain}) {
        ModuleLayout layout = streamImageWith({});
        layout.variant = variant;
        layout.orders = {0};
        layout.panTable = pans;
        LoadedPlayer player;
        ASSERT_TRUE(player.load(buildModuleImage(layout)));
        // Plain images clear bit 0x40 (0x68 loads as 0x28); stream and crem images keep it. 0x2F
        // has no 0x40 bit, so it loads unchanged in every variant.
        EXPECT_EQ(player->channelPan[0], variant == ModuleVariant::plain ? 0x28 : 0x68);
        EXPECT_EQ(player->channelPan[1], 0x2F);
    }
    ModuleLayout noTable = streamImageWith({});
    LoadedPlayer player;
    ASSERT_TRUE(player.load(buildModuleImage(noTable)));
    // Without a pan table the channel pans load as 0.
    EXPECT_EQ(player->channelPan[0], 0);
}

TEST(ModuleLoader, VariantsDecideWhatIsDecoded)
{
    struct Case {
        ModuleVariant variant;
        bool custom;
    };
    for (const Case& c :
         {Case{ModuleVariant::stream, true}, Case{ModuleVariant::crem, true}, Case{ModuleVariant::plain, false}}) {
        // Instrument 1 is delta PCM, 2 is IMA and 3 is a partial stream; a plain image decodes
        // only the first.
        ModuleLayout layout = streamImageWith({deltaSample(20), imaSample(20), partialSample(300)});
        layout.variant = c.variant;
        layout.orders = {0, 1};
        layout.patternPointers = {1, 2}; // stored, never followed
        std::vector<PatternCell> cells(64 * 32, emptyCell);
        cells[cellIndex(0, 0, 0)] = PatternCell{48, 1, 255, 0, 0};
        layout.patternStream = encodePatternStream(cells, 1, {0});
        layout.chunkList = masterDeviceChunkList();
        LoadedPlayer player;
        ASSERT_TRUE(player.load(buildModuleImage(layout)));
        EXPECT_EQ(player->customModule, c.custom ? 1 : 0);
        EXPECT_NE(player.instrument(1).decodedFrames, nullptr);
        EXPECT_EQ(player.instrument(2).decodedFrames != nullptr, c.custom);
        EXPECT_EQ(player.instrument(3).decodedFrames != nullptr, c.custom);
        EXPECT_EQ(player.instrument(3).leftPlane != nullptr, c.custom);
        const bool streamImage = c.variant == ModuleVariant::stream;
        // Only the stream variant reads the cell from the pattern stream; the other variants find
        // note 255 in the first row.
        EXPECT_EQ(patternRow(*player, 0, 0)[0].note, streamImage ? 48 : 255);
        // The "CODE" chunk creates the master device; plain images keep the empty instance.
        EXPECT_EQ(player->masterDevice->player, c.custom ? &*player : nullptr);
    }
}

TEST(ModuleLoader, InstrumentKindNeedsTypeAndMagicToAgree)
{
    InstrumentEntry sampleWithDeviceMagic = deltaSample(10);
    sampleWithDeviceMagic.header.magic = "CRSI";
    InstrumentEntry deviceWithSampleMagic{deviceInstrument(), encodeDeviceChunk({})};
    deviceWithSampleMagic.header.magic = "SCRS";
    InstrumentEntry device{deviceInstrument(), encodeDeviceChunk({9, 8, 7})};
    InstrumentEntry generated{generatedInstrument(), encodeDeviceChunk({})};
    // Slots 1 and 2 have a type and a magic that disagree, and slot 5 is empty; none of these
    // three gets frames or a device.
    ModuleLayout layout =
        streamImageWith({sampleWithDeviceMagic, deviceWithSampleMagic, device, generated, std::nullopt});
    LoadedPlayer player;
    ASSERT_TRUE(player.load(buildModuleImage(layout)));
    for (int i : {1, 2, 5}) {
        EXPECT_EQ(player.instrument(i).decodedFrames, nullptr) << i;
        EXPECT_EQ(player.instrument(i).device, nullptr) << i;
    }
    const DeviceInstance* instance = player.instrument(3).device;
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->player, &*player);
    EXPECT_EQ(instance->polyphonic, 1);
    // A device instrument's instance is polyphonic with 65 voices and holds the chunk's three
    // parameter bytes.
    EXPECT_EQ(instance->voiceCount, 65);
    ASSERT_EQ(instance->paramSize, 3);
    EXPECT_EQ(instance->paramBytes[0], 9);
    EXPECT_EQ(player.instrument(3).decodedFrames, nullptr);
    // A generated sample whose device has no generate entry has no sample data.
    ASSERT_NE(player.instrument(4).device, nullptr);
    EXPECT_EQ(player.instrument(4).device->polyphonic, 0);
    EXPECT_EQ(player.instrument(4).decodedFrames, nullptr);
}

TEST(ModuleLoader, DeviceChunkSkipAndCutOffChunks)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> chunk;
        bool loads;
        std::vector<uint8_t> params;
    };
    // Each chunk is given by its skip, its paramSize and its bytes. A negative skip or paramSize
    // is still accepted, but parameters or a head cut off by the image's end make the load fail.
    const Case cases[] = {
        {"skip -4 reads the parameters right after the head", encodeDeviceChunkRaw(-4, 2, {5, 6}), true, {5, 6}},
        {"skip 3 passes over filler", encodeDeviceChunk({5, 6}, 3), true, {5, 6}},
        {"negative paramSize means none", encodeDeviceChunkRaw(0, -5, {}), true, {}},
        {"parameters cut off", encodeDeviceChunkRaw(0, 200, {1, 2}), false, {}},
        {"head cut off", std::vector<uint8_t>{0, 0, 0, 0, 1}, false, {}},
    };
    for (const Case& c : cases) {
        // Device and generated instruments read the chunk the same way, so each case runs with
        // both.
        for (InstrumentFields fields : {deviceInstrument(), generatedInstrument()}) {
            ModuleLayout layout = streamImageWith({InstrumentEntry{fields, c.chunk}});
            LoadedPlayer player;
            ASSERT_EQ(player.load(buildModuleImage(layout)), c.loads) << c.name;
            const DeviceInstance* instance = player.instrument(1).device;
            // An instance is allocated even when its chunk could not be read whole.
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(instance->player != nullptr, c.loads) << c.name; // created only when read whole
            if (c.loads) {
                // paramSize may be negative, so it is clamped to 0 before the bytes are compared.
                const int32_t count = std::max(0, instance->paramSize);
                EXPECT_EQ(std::vector<uint8_t>(instance->paramBytes, instance->paramBytes + count), c.params) << c.name;
            }
        }
    }
}

TEST(ModuleLoader, LoopBitAndLengthChecks)
{
    struct Case {
        int32_t length, loopBegin, loopEnd;
        bool looped, hasData;
    };
    // The loop flag stays only while loopBegin is below the length and loopEnd is past loopBegin.
    // A length of 0 or below loads without frames, and the load still succeeds.
    const Case cases[] = {
        {10, 2, 8, true, true},  {10, 10, 12, false, true}, // loopBegin at or past the length
        {10, 5, 5, false, true}, // loopEnd not past loopBegin
        {0, 0, 0, false, false}, {-4, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        // The data is encoded for a length of at least 0, and the header is then given the case's
        // length, which may be negative.
        InstrumentEntry instrument = deltaSample(std::max(c.length, 0), flagLooped);
        instrument.header.length = c.length;
        instrument.header.loopBegin = c.loopBegin;
        instrument.header.loopEnd = c.loopEnd;
        LoadedPlayer player;
        ASSERT_TRUE(player.load(buildModuleImage(streamImageWith({instrument}))));
        EXPECT_EQ((player.instrument(1).header.flags() & flagLooped) != 0, c.looped) << c.length << " " << c.loopBegin;
        EXPECT_EQ(player.instrument(1).decodedFrames != nullptr, c.hasData) << c.length;
    }
}

TEST(ModuleLoader, StereoPartialStreamWithoutASecondCountPlaysLeftOnBothSides)
{
    // Stereo flag, but only the left stream is stored and the image ends right after it.
    InstrumentEntry oneStream = partialSample(300, false);
    oneStream.header.flags = flagStereo;
    LoadedPlayer player;
    ASSERT_TRUE(player.load(buildModuleImage(streamImageWith({oneStream}))));
    const StereoFrame* frames = player.instrument(1).decodedFrames;
    ASSERT_NE(frames, nullptr);
    float loudest = 0;
    for (int k = 0; k < 300; ++k) {
        // With only one stream stored, the right side is a copy of the left.
        ASSERT_EQ(frames[k].right, frames[k].left) << k;
        loudest = std::max(loudest, std::fabs(frames[k].left));
    }
    EXPECT_GT(loudest, 0.0f);

    LoadedPlayer stereo;
    ASSERT_TRUE(stereo.load(buildModuleImage(streamImageWith({partialSample(300, true)}))));
    const StereoFrame* both = stereo.instrument(1).decodedFrames;
    EXPECT_NE(both[60].left, both[60].right);
    // The left stream decodes the same way with or without a right stream, so frame 60 matches the
    // mono decode.
    EXPECT_EQ(both[60].left, frames[60].left);
}

TEST(ModuleLoader, PartialStreamWithoutAByteCountHasNoData)
{
    // The two data bytes are too few for the byte count. The load still succeeds, but the
    // instrument gets no frames.
    InstrumentEntry instrument{sampleInstrument(packPartialStream, 100), {1, 0}}; // count cut short
    LoadedPlayer player;
    ASSERT_TRUE(player.load(buildModuleImage(streamImageWith({instrument}))));
    EXPECT_EQ(player.instrument(1).decodedFrames, nullptr);
}

// Chunk-list images: a stream image whose chunk list is given as raw bytes, and which ends
// where the list ends.
struct ChunkCase {
    const char* name;
    std::vector<uint8_t> list;
    // Whether the master device ends up attached to the player, which happens only once a "CODE"
    // chunk is read whole.
    bool masterCreated;
};

TEST(ModuleLoader, ChunkWalk)
{
    const std::vector<uint8_t> code = encodeDeviceChunk({});
    // The list is encoded with false as its last argument, and two bytes are cut from its end, so
    // the "CODE" body runs past the image's end.
    std::vector<uint8_t> cutCode = encodeChunkList({Chunk{"CODE", code, std::nullopt}}, false);
    cutCode.resize(cutCode.size() - 2);
    // A negative size or a "DONE" chunk stops the walk before the "CODE" chunk that follows it.
    const ChunkCase cases[] = {
        {"CODE then DONE ending exactly at the image's end", encodeChunkList({Chunk{"CODE", code, std::nullopt}}),
         true},
        {"unknown tag passed over by its size",
         encodeChunkList({Chunk{"JUNK", {1, 2, 3, 4, 5}, std::nullopt}, Chunk{"CODE", code, std::nullopt}}), true},
        {"negative size ends the list", encodeChunkList({Chunk{"JUNK", {}, -1}, Chunk{"CODE", code, std::nullopt}}),
         false},
        {"DONE ends the list", encodeChunkList({Chunk{"DONE", {}, std::nullopt}, Chunk{"CODE", code, std::nullopt}}),
         false},
        {"CODE body cut off by the image's end", cutCode, false},
        {"CODE head ending at the image's end is not read", encodeChunkList({Chunk{"CODE", {}, std::nullopt}}, false),
         false},
    };
    for (const ChunkCase& c : cases) {
        ModuleLayout layout = streamImageWith({});
        layout.chunkList = c.list;
        LoadedPlayer player;
        // A chunk list that cannot be read never fails the load; only the master device stays
        // unattached.
        ASSERT_TRUE(player.load(buildModuleImage(layout))) << c.name;
        ASSERT_NE(player->masterDevice, nullptr);
        EXPECT_EQ(player->masterDevice->player != nullptr, c.masterCreated) << c.name;
    }
}

TEST(ModuleLoader, SecondCodeChunkReplacesTheFirst)
{
    ModuleLayout layout = streamImageWith({});
    layout.chunkList = encodeChunkList(
        {Chunk{"CODE", encodeDeviceChunk({1}), std::nullopt}, Chunk{"CODE", encodeDeviceChunk({2, 2}), std::nullopt}});
    LoadedPlayer player;
    ASSERT_TRUE(player.load(buildModuleImage(layout)));
    // paramSize 2 comes from the second chunk's two bytes, so the later chunk's device is the one
    // kept.
    EXPECT_EQ(player->masterDevice->paramSize, 2);
    EXPECT_NE(player->masterDevice->player, nullptr);
}

// Only the last "CODE" chunk's device plays, so it is the only one made: an image of thousands
// of chunks used to build and release the master device (megabytes of echo lines) for each.
int masterDevicesCreated = 0;
// The player's own creator, saved so that the counting wrapper can pass each call on to it.
DeviceCreator creatorOfTheLoad = nullptr;
// Counts the calls for slot 0, the master device, then creates the device as the load would.
void countingCreator(Player& owner, DeviceInstance& instance, int deviceSlot)
{
    if (deviceSlot == 0)
        ++masterDevicesCreated;
    creatorOfTheLoad(owner, instance, deviceSlot);
}

TEST(ModuleLoader, ManyCodeChunksMakeOneMasterDevice)
{
    std::vector<Chunk> chunks;
    // 5000 chunks precede a last chunk with two parameters; only that last one may be created.
    for (int k = 0; k < 5000; ++k)
        chunks.push_back(Chunk{"CODE", encodeDeviceChunk({uint8_t(k), 1, 2}), std::nullopt});
    chunks.push_back(Chunk{"CODE", encodeDeviceChunk({7, 7}), std::nullopt});
    ModuleLayout layout = streamImageWith({});
    layout.chunkList = encodeChunkList(chunks);
    LoadedPlayer player;
    // The hook is installed before the load, so it sees every device the load creates.
    creatorOfTheLoad = player->createDevice;
    player->createDevice = countingCreator;
    masterDevicesCreated = 0;
    ASSERT_TRUE(player.load(buildModuleImage(layout)));
    EXPECT_EQ(masterDevicesCreated, 1);
    EXPECT_EQ(player->masterDevice->paramSize, 2);
    EXPECT_NE(player->masterDevice->player, nullptr);
}

TEST(ModuleLoader, MalformedImagesAreRejected)
{
    auto withStream = [](std::vector<uint8_t> stream) {
        ModuleLayout layout = streamImageWith({});
        layout.patternStream = std::move(stream);
        return layout;
    };
    InstrumentEntry longDelta = deltaSample(10);
    // The delta sample fails the load, whereas the IMA sample with the same length in
    // ImaSampleThatDoesNotFitIsPassedOver loads without data.
    longDelta.header.length = 1 << 30; // 10 bytes of data for a billion frames, past the frame cap
    InstrumentEntry longPartial = partialSample(300);
    longPartial.header.length = 1 << 30;
    PartialStreamLayout noOverlap = toneLayout(2000);
    // An overlap of 0 is itself a reason to reject the image.
    noOverlap.overlap = 0;
    InstrumentEntry badPartial{sampleInstrument(packPartialStream, 300), encodePartialSample(noOverlap, nullptr)};
    std::vector<PatternCell> cells(64 * 32, emptyCell);
    // A cell naming instrument 101, above the 99 slots the header may hold, makes the pattern
    // stream malformed.
    cells[cellIndex(0, 3, 4)] = PatternCell{255, 101, 255, 0, 0};
    std::vector<uint8_t> cutStream = encodePatternStream(std::vector<PatternCell>(64 * 32, emptyCell), 1, {0});
    // Cutting 10 bytes from the stream ends it partway through its data.
    cutStream.resize(cutStream.size() - 10);

    struct Case {
        const char* name;
        ModuleLayout layout;
    };
    const Case cases[] = {
        {"delta sample held past the frame cap", streamImageWith({longDelta})},
        {"partial sample past the frame budget", streamImageWith({longPartial})},
        {"partial stream with overlap 0", streamImageWith({badPartial})},
        {"cell instrument 101", withStream(encodePatternStream(cells, 1, {0}))},
        {"pattern stream cut off", withStream(cutStream)},
    };
    for (const Case& c : cases) {
        LoadedPlayer player;
        EXPECT_FALSE(player.load(buildModuleImage(c.layout))) << c.name;
    }

    // A pattern-stream pointer past the end of the image.
    std::vector<uint8_t> image = buildModuleImage(withStream({}));
    storeU16(image.data() + 96, 0x4000);
    LoadedPlayer player;
    EXPECT_FALSE(player.load(image));
}

// A delta sample cut off by the end of the image loads however much is missing: the missing
// bytes are zero differences, so each side holds its last stored value to the end of the
// sample, and the sample plays.
TEST(ModuleLoader, DeltaSampleCutOffByTheImageEndHoldsItsLastValue)
{
    struct Case {
        const char* name;
        int32_t frames;
        bool sixteenBit, stereo;
    };
    const Case cases[] = {
        {"8-bit mono, 12000 bytes of data", 12000, false, false},
        {"16-bit stereo, 12000 bytes of data: the right side cut", 3000, true, true},
    };
    constexpr int32_t missingBytes = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 16-bit values are the 8-bit pattern times 256, so both widths reach the same range after
        // scaling.
        const int32_t scale = c.sixteenBit ? 256 : 1;
        std::vector<int32_t> left, right;
        for (int32_t i = 0; i < c.frames; ++i) {
            left.push_back((i % 101 - 40) * scale);
            right.push_back((60 - i % 77) * scale);
        }
        const uint8_t flags = uint8_t((c.sixteenBit ? flagSixteenBit : 0) | (c.stereo ? flagStereo : 0));
        InstrumentEntry sample{sampleInstrument(packDeltaPcm, c.frames, flags),
                               encodeDeltaPcm(left, c.stereo ? &right : nullptr, c.sixteenBit, true)};
        ModuleLayout layout = streamImageWith({sample});
        std::vector<PatternCell> cells(64 * 32, emptyCell);
        cells[cellIndex(0, 0, 0)] = PatternCell{48, 1, 255, 0, 0};
        layout.patternStream = encodePatternStream(cells, 1, {0});
        std::vector<uint8_t> image = buildModuleImage(layout);
        // The image loses 5000 bytes from the end of the sample data.
        image.resize(image.size() - missingBytes); // the sample's data is the image's last part

        LoadedPlayer player;
        ASSERT_TRUE(player.load(image));
        const Instrument& instrument = player.instrument(1);
        ASSERT_NE(instrument.decodedFrames, nullptr);
        ASSERT_NE(instrument.leftPlane, nullptr);
        const int32_t width = c.sixteenBit ? 2 : 1;
        // For 8-bit mono, (12000 - 5000) / 1 = 7000 values are kept, so frames from 7000 on hold
        // left[6999]. For 16-bit stereo, the 12000 bytes lose 5000, leaving 3500 values: 3000 for
        // the left side and 500 for the right, which holds right[499] from frame 500 on.
        const int32_t storedValues = (c.frames * width * (c.stereo ? 2 : 1) - missingBytes) / width;
        const int32_t leftStored = std::min(storedValues, c.frames);
        const int32_t rightStored = c.stereo ? storedValues - leftStored : leftStored;
        // The expected values are scaled by 1/128 for 8-bit data and by 1/32768 for 16-bit data.
        const float unit = c.sixteenBit ? 1.0f / 32768 : 1.0f / 128;
        for (int32_t k = 0; k < c.frames; ++k) {
            const float expectedLeft = float(left[size_t(std::min(k, leftStored - 1))]) * unit;
            const std::vector<int32_t>& rightValues = c.stereo ? right : left;
            const float expectedRight = float(rightValues[size_t(std::min(k, rightStored - 1))]) * unit;
            ASSERT_EQ(instrument.decodedFrames[k].left, expectedLeft) << k;
            ASSERT_EQ(instrument.decodedFrames[k].right, expectedRight) << k;
        }

        // The player is reset and set running, then one block is rendered, in which the note at
        // the start of pattern 0 must sound.
        resetPlayer(*player);
        player->running = 1;
        std::vector<StereoFrame> block(blockFrames);
        renderBlock(*player, block.data());
        EXPECT_TRUE(std::any_of(block.begin(), block.end(), [](const StereoFrame& f) { return f.left != 0.0f; }));
    }
}

TEST(ModuleLoader, ImaSampleThatDoesNotFitIsPassedOver)
{
    InstrumentEntry ima = imaSample(20);
    ima.header.length = 1 << 30;
    LoadedPlayer player;
    ASSERT_TRUE(player.load(buildModuleImage(streamImageWith({ima}))));
    // Such an IMA sample is passed over: the load succeeds, but the slot has no frames.
    EXPECT_EQ(player.instrument(1).decodedFrames, nullptr);
}

TEST(ModuleLoader, ForgedOffsetsReadNothingOutsideTheImage)
{
    InstrumentEntry device{deviceInstrument(), {}};
    device.placeData = false;
    // The device's data is not placed in the image, and its chunk offset points far before the
    // image's start, so the load must fail.
    device.header.deviceChunkOffset = -100000;
    ModuleLayout layout = streamImageWith({device});
    LoadedPlayer player;
    EXPECT_FALSE(player.load(buildModuleImage(layout))); // its device chunk cannot be read

    ModuleLayout chunkList = streamImageWith({});
    chunkList.header.chunkListOffset = -64;
    std::vector<uint8_t> image = buildModuleImage(chunkList);
    // The negative offset is also written straight into the image at byte 54. The load succeeds,
    // but no chunk list is read, so the master device stays unattached.
    storeI32(image.data() + 54, -64);
    LoadedPlayer other;
    EXPECT_TRUE(other.load(image));
    EXPECT_EQ(other->masterDevice->player, nullptr);
}

TEST(ModuleLoader, ReleaseAndLoadAgain)
{
    ModuleLayout layout = streamImageWith({deltaSample(40), imaSample(30), partialSample(300, true),
                                           InstrumentEntry{deviceInstrument(), encodeDeviceChunk({1, 2})}});
    layout.chunkList = masterDeviceChunkList({3});
    const std::vector<uint8_t> image = buildModuleImage(layout);
    LoadedPlayer player;
    ASSERT_TRUE(player.load(image));
    // A value from the stereo partial sample's left plane, to be compared with the same value
    // after loading again.
    const float sample = player.instrument(3).leftPlane[4096 + 100];
    // Releasing nulls every instrument's frames, planes and device, and the master device as well.
    releaseModule(*player);
    for (const Instrument& instrument : player->instruments) {
        EXPECT_EQ(instrument.decodedFrames, nullptr);
        EXPECT_EQ(instrument.leftPlane, nullptr);
        EXPECT_EQ(instrument.device, nullptr);
    }
    EXPECT_EQ(player->masterDevice, nullptr);
    // initPlayer comes before the second load, which must decode the same value again.
    initPlayer(*player);
    ASSERT_TRUE(player.load(image));
    EXPECT_EQ(player.instrument(3).leftPlane[4096 + 100], sample);
}

TEST(ModuleLoader, SharedS3mFilesLoadAsPlainImages)
{
    SKIP_WITHOUT_SHARED_MODULES();
    const std::filesystem::path directory = sharedModules;
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".s3m")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LoadedPlayer player;
        ASSERT_TRUE(player.load(image)) << entry.path();
        EXPECT_EQ(player->customModule, 0);
        EXPECT_GE(player->header.orderCount(), 1);
        // Plain images clear bit 0x40 of each pan, as PanTableMutesOnlyInCustomImages shows, so no
        // channel of a shared file may have it set.
        for (uint8_t pan : player->channelPan)
            EXPECT_EQ(pan & 0x40, 0);
        ++loaded;
    }
    EXPECT_GT(loaded, 0);
}

} // namespace

#pragma once

// Shared helpers of the module tests: a Player that is loaded and released, and instruments
// built from writer fields.

#include "base/Instrument.h"
#include "base/LittleEndian.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"
#include "writer/ModuleWriter.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace tinysong::testing {

// A Player on the heap (it is several megabytes), prepared by initPlayer and released on exit.
class LoadedPlayer {
public:
    LoadedPlayer()
        : player_(std::make_unique<Player>())
    {
        initPlayer(*player_);
    }
    ~LoadedPlayer() { releaseModule(*player_); }
    LoadedPlayer(const LoadedPlayer&) = delete;
    LoadedPlayer& operator=(const LoadedPlayer&) = delete;

    bool load(const std::vector<uint8_t>& image) { return loadModule(*player_, image.data(), int32_t(image.size())); }
    Player& operator*() { return *player_; }
    Player* operator->() { return player_.get(); }
    Instrument& instrument(int number) { return player_->instruments[number]; }

private:
    std::unique_ptr<Player> player_;
};

// An instrument slot holding the given header, with no data; frees what decoders give it.
struct TestInstrument {
    Instrument slot{};

    explicit TestInstrument(const writer::InstrumentFields& fields)
    {
        const auto bytes = writer::encodeInstrumentHeader(fields);
        std::copy(bytes.begin(), bytes.end(), slot.header.bytes);
    }
    ~TestInstrument()
    {
        std::free(slot.decodedFrames);
        std::free(slot.leftPlane);
    }
    TestInstrument(const TestInstrument&) = delete;
    TestInstrument& operator=(const TestInstrument&) = delete;
};

// A stream image with the given instruments, an empty one-pattern song and no chunk list.
inline writer::ModuleLayout streamImageWith(std::vector<std::optional<writer::InstrumentEntry>> instruments)
{
    writer::ModuleLayout layout;
    layout.variant = writer::ModuleVariant::stream;
    layout.header.orderCount = 1;
    layout.instruments = std::move(instruments);
    return layout;
}

// `slots` instruments that all read the data of the first, as a crafted image can: the first
// places its data, the others point at the same paragraph (or device chunk). paddingBytes of
// chunk list make the image larger, which raises the budgets that scale with the image.
inline std::vector<uint8_t> sharingImage(const writer::InstrumentEntry& first, int slots, size_t paddingBytes = 0)
{
    writer::ModuleLayout layout = streamImageWith({first});
    for (int i = 1; i < slots; ++i)
        layout.instruments.push_back(writer::InstrumentEntry{first.header, {}, false});
    if (paddingBytes > 0)
        layout.chunkList =
            writer::encodeChunkList({writer::Chunk{"PADS", std::vector<uint8_t>(paddingBytes, 0), std::nullopt}});
    const std::vector<uint8_t> placed = writer::buildModuleImage(layout);
    const uint8_t* header = placed.data() + size_t(loadU16(placed.data() + 96)) * 16; // instrument 1
    for (int i = 1; i < slots; ++i) {
        writer::InstrumentFields& fields = layout.instruments[size_t(i)]->header;
        fields.dataParagraph = (uint32_t(header[13]) << 16) | loadU16(header + 14);
        fields.deviceChunkOffset = loadI32(header + 40);
    }
    return writer::buildModuleImage(layout);
}

// A mono IMA ADPCM sample of `length` frames.
inline writer::InstrumentEntry imaSample(int32_t length)
{
    return writer::InstrumentEntry{writer::sampleInstrument(packImaAdpcm, length),
                                   writer::encodeImaAdpcm(std::vector<int16_t>(size_t(length), 300), nullptr)};
}

// One track of 300 points, each covering a million frames before the overlap ends: 3 x 10^8
// render steps from a stream of a few kilobytes.
inline writer::InstrumentEntry laboriousPartialSample()
{
    writer::PartialStreamLayout layout;
    layout.windowLength = 300000;
    layout.overlap = 300; // a hop of 1000 frames ...
    layout.timeScale = 1000.0f; // ... stretched to a million
    layout.tracks = {std::vector<writer::StoredPartialPoint>(300, writer::StoredPartialPoint{2000, 200, 0})};
    return writer::InstrumentEntry{writer::sampleInstrument(packPartialStream, 1000),
                                   writer::encodePartialSample(layout, nullptr)};
}

} // namespace tinysong::testing

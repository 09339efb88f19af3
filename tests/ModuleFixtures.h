#pragma once

// Shared helpers of the module tests: a Player that is loaded and released, and instruments
// built from writer fields.

#include "module/Instrument.h"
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
    LoadedPlayer() : player_(std::make_unique<Player>()) { initPlayer(*player_); }
    ~LoadedPlayer() { releaseModule(*player_); }
    LoadedPlayer(const LoadedPlayer&) = delete;
    LoadedPlayer& operator=(const LoadedPlayer&) = delete;

    bool load(const std::vector<uint8_t>& image)
    {
        return loadModule(*player_, image.data(), int32_t(image.size()));
    }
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

} // namespace tinysong::testing

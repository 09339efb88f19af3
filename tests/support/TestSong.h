#pragma once

// A hand-built song for the replay tests: a Player after initPlayer with header bytes, orders,
// pattern cells and instrument headers written directly, then reset and started the way the
// host starts a song (running 1, repeatCount 0). Ticks are driven with playerTick, so no
// mixing happens: gains and positions stay where the replay leaves them.

#include "base/LittleEndian.h"
#include "mix/BlockRenderer.h"
#include "mix/ReachableFilterClasses.h"
#include "replay/Player.h"

#include <cstring>
#include <memory>

namespace tinysong::test {

class TestSong {
public:
    TestSong()
        : player_(std::make_unique<Player>())
    {
        initPlayer(*player_);
        setOrderCount(1);
        player_->orders[0] = 0;
        setSpeed(6);
        setTempo(125);
        header()[48] = 64; // initial global volume
        header()[51] = 176; // stereo, master volume 48
    }

    // The program's Player lives for the whole run and never frees its master instance; a
    // test's Player does, so leak checkers stay quiet.
    ~TestSong() { delete player_->masterDevice; }
    TestSong(const TestSong&) = delete;
    TestSong& operator=(const TestSong&) = delete;

    Player& player() { return *player_; }
    Channel& channel(int index) { return player_->channels[index]; }
    uint8_t* header() { return player_->header.bytes; }

    void setOrderCount(int count) { storeU16(header() + 32, uint16_t(count)); }
    void setSpeed(int speed) { header()[49] = uint8_t(speed); }
    void setTempo(int tempo) { header()[50] = uint8_t(tempo); }
    void setAmigaLimits() { storeU16(header() + 38, songFlagAmigaLimits); }
    void setChannelSetting(int channel, uint8_t setting) { header()[64 + channel] = setting; }
    void setPanTable() { header()[53] = defaultPanFlagPresent; }
    void setOrders(std::initializer_list<int> orders)
    {
        int k = 0;
        for (int order : orders)
            player_->orders[k++] = uint8_t(order);
        setOrderCount(k);
    }

    void setCell(int pattern, int row, int channel, PatternCell cell)
    {
        writablePatternRow(*player_, pattern, row)[channel] = cell;
    }
    // A cell of pattern 0 with only the given columns set.
    void note(int row, int channel, int note, int instrument, int volume = volumeNone)
    {
        PatternCell& cell = writablePatternRow(*player_, 0, row)[channel];
        cell.note = uint8_t(note);
        cell.instrument = uint8_t(instrument);
        cell.volume = uint8_t(volume);
    }
    void command(int row, int channel, int command, int info)
    {
        PatternCell& cell = writablePatternRow(*player_, 0, row)[channel];
        cell.command = uint8_t(command);
        cell.info = uint8_t(info);
    }

    // A sample instrument header (type 1, "SCRS") without sample data.
    Instrument& sampleInstrument(int number, uint32_t c2Speed, int volume = 64, uint8_t flags = 0)
    {
        Instrument& instrument = player_->instruments[number];
        std::memset(instrument.header.bytes, 0, sizeof instrument.header.bytes);
        instrument.header.bytes[0] = instrumentSample;
        instrument.header.bytes[28] = uint8_t(volume);
        instrument.header.bytes[31] = flags;
        storeU32(instrument.header.bytes + 32, c2Speed);
        std::memcpy(instrument.header.bytes + 76, "SCRS", 4);
        return instrument;
    }

    void setCustomModule() { player_->customModule = 1; }

    // The song counts as loaded: its filter classes are built, then it is reset with the header
    // in place and starts playing once, as the host does.
    void start()
    {
        prepareFilterBankForSong(*player_);
        resetPlayer(*player_);
        player_->running = 1;
        player_->repeatCount = 0;
    }

    void tick(int count = 1)
    {
        for (int k = 0; k < count; ++k)
            playerTick(*player_);
    }

    // Runs ticks until the given row and tick of the current pattern are the ones just played.
    void tickUntil(int row, int tick)
    {
        for (int guard = 0; guard < 100000; ++guard) {
            playerTick(*player_);
            if (player_->row == row && player_->tick == tick)
                return;
        }
    }

private:
    std::unique_ptr<Player> player_;
};

} // namespace tinysong::test

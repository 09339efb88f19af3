/*
 * Turns the fixture structs into the bytes of an S3M file. An S3mFixture holds header fields,
 * orders and optional instruments and patterns, and build writes them in one pass: a 96-byte
 * header, the orders, two tables of 16-bit paragraph pointers and an optional pan table. It then
 * reserves an 80-byte header for each instrument, writes the packed patterns, and only then
 * appends the sample data, going back to fill each reserved header with its sample's position.
 * Every pointer is taken right after align, so the offset divides by 16 exactly. An empty optional
 * keeps its pointer at zero and takes no space.
 */
#pragma once

// Builds small S3M files in memory for the packer's tests: a header, orders, instruments with
// sample data and packed patterns, laid out as Scream Tracker 3 lays them out.

#include "S3mSong.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tinysong::pack::testing {

struct FixtureSample {
    std::string name = "sample";
    int bits = 8;
    std::vector<int16_t> left; // signed values
    std::vector<int16_t> right; // stereo when not empty
    bool looped = false;
    uint32_t loopBegin = 0;
    uint32_t loopEnd = 0;
    uint8_t volume = 64;
    uint32_t c2Speed = 8363;
    uint8_t type = 1; // 2: an AdLib instrument
};

struct FixturePattern {
    std::array<std::array<S3mCell, 32>, 64> rows{};
    // Rows from storedRows to 63 stay in the array but are never written.
    int storedRows = 64; // the packed data ends after this many rows
    std::vector<uint8_t> bytesAfter; // what follows the packed data in the file, outside its length
    // Returns *this so calls chain; row must be 0..63 and channel 0..31.
    FixturePattern& set(int row, int channel, S3mCell cell)
    {
        rows[row][channel] = cell;
        return *this;
    }
};

// Cell helpers: note("C-4") style is overkill; octave and semitone are enough.
inline S3mCell noteCell(int octave, int semitone, uint8_t instrument, uint8_t volume = s3mVolumeNone)
{
    // Octave goes in the high nibble and semitone in the low one: octave 4, semitone 0 gives 0x40.
    return S3mCell{uint8_t((octave << 4) | semitone), instrument, volume, 0, 0};
}
inline S3mCell commandCell(char letter, uint8_t info)
{
    return S3mCell{s3mNoteNone, 0, s3mVolumeNone, commandLetter(letter), info};
}

struct S3mFixture {
    std::string title = "fixture";
    std::vector<uint8_t> orders{0, 255};
    uint16_t sampleFormat = 2; // unsigned, as ST3 saves
    uint16_t songFlags = 0;
    uint8_t globalVolume = 64;
    uint8_t initialSpeed = 6;
    uint8_t initialTempo = 125;
    uint8_t masterVolume = 176;
    std::array<uint8_t, 32> channelSettings = defaultSettings();
    std::optional<std::array<uint8_t, 32>> panTable;
    std::vector<std::optional<FixtureSample>> instruments;
    std::vector<std::optional<FixturePattern>> patterns{FixturePattern{}};

    static std::array<uint8_t, 32> defaultSettings()
    {
        std::array<uint8_t, 32> settings;
        settings.fill(255);
        for (int c = 0; c < 8; ++c)
            settings[c] = uint8_t(c % 2 ? 8 + c / 2 : c / 2); // L1 R1 L2 R2 ...
        return settings;
    }

    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> out(96, 0);
        // At most 27 bytes are copied, so byte 27 stays zero.
        std::memcpy(out.data(), title.data(), std::min<size_t>(title.size(), 27));
        out[28] = 0x1A;
        out[29] = 16;
        put16(out, 32, uint16_t(orders.size()));
        put16(out, 34, uint16_t(instruments.size()));
        put16(out, 36, uint16_t(patterns.size()));
        put16(out, 38, songFlags);
        put16(out, 40, 0x1320);
        put16(out, 42, sampleFormat);
        std::memcpy(out.data() + 44, "SCRM", 4);
        out[48] = globalVolume;
        out[49] = initialSpeed;
        out[50] = initialTempo;
        out[51] = masterVolume;
        // 252 at offset 53 says a pan table follows the pointer tables.
        out[53] = panTable ? 252 : 0;
        std::memcpy(out.data() + 64, channelSettings.data(), 32);
        out.resize(96 + orders.size());
        std::copy(orders.begin(), orders.end(), out.begin() + 96);
        // The pointer tables are reserved here and filled in once the headers and patterns have
        // their places.
        size_t instrumentPointers = out.size();
        out.resize(out.size() + 2 * instruments.size());
        size_t patternPointers = out.size();
        out.resize(out.size() + 2 * patterns.size());
        if (panTable)
            out.insert(out.end(), panTable->begin(), panTable->end());

        // Headers are completed only after the sample data is placed, so their offsets are kept
        // here.
        std::vector<size_t> headerAt(instruments.size(), 0);
        for (size_t i = 0; i < instruments.size(); ++i) {
            if (!instruments[i])
                continue;
            align(out);
            headerAt[i] = out.size();
            put16(out, instrumentPointers + 2 * i, uint16_t(out.size() / 16));
            out.resize(out.size() + 80);
        }
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (!patterns[p])
                continue;
            align(out);
            put16(out, patternPointers + 2 * p, uint16_t(out.size() / 16));
            std::vector<uint8_t> packed = packPattern(*patterns[p]);
            std::vector<uint8_t> length(2);
            // The length word counts its own two bytes.
            put16(length, 0, uint16_t(packed.size() + 2));
            out.insert(out.end(), length.begin(), length.end());
            out.insert(out.end(), packed.begin(), packed.end());
            // These bytes follow the packed rows but lie outside the length word.
            out.insert(out.end(), patterns[p]->bytesAfter.begin(), patterns[p]->bytesAfter.end());
        }
        for (size_t i = 0; i < instruments.size(); ++i) {
            if (!instruments[i])
                continue;
            const FixtureSample& sample = *instruments[i];
            align(out);
            uint32_t paragraph = uint32_t(out.size() / 16);
            uint8_t* header = out.data() + headerAt[i];
            header[0] = sample.type;
            std::memcpy(header + 1, "FIXTURE.SMP", 11);
            // The paragraph is stored as 24 bits: high byte, then low, then middle. Paragraph
            // 0x012345 gives 0x01, 0x45, 0x23.
            header[13] = uint8_t(paragraph >> 16);
            header[14] = uint8_t(paragraph);
            header[15] = uint8_t(paragraph >> 8);
            // The length is in frames, taken from the left channel.
            put32(header + 16, uint32_t(sample.left.size()));
            put32(header + 20, sample.loopBegin);
            put32(header + 24, sample.loopEnd);
            header[28] = sample.volume;
            header[31] =
                uint8_t((sample.looped ? 1 : 0) | (sample.right.empty() ? 0 : 2) | (sample.bits == 16 ? 4 : 0));
            put32(header + 32, sample.c2Speed);
            std::memcpy(header + 48, sample.name.data(), std::min<size_t>(sample.name.size(), 27));
            std::memcpy(header + 76, sample.type == 1 ? "SCRS" : "SCRI", 4);
            // Other types, such as AdLib, get a header but no sample data.
            if (sample.type != 1)
                continue;
            // Every left frame comes first and then every right frame; a mono sample's empty right
            // vector adds nothing.
            for (const auto* channel : {&sample.left, &sample.right})
                for (int16_t value : *channel) {
                    if (sample.bits == 16) {
                        // With format 2 (unsigned) the sign bit is flipped: -1000 (0xFC18) becomes
                        // 0x7C18, written low byte first.
                        uint16_t raw = uint16_t(value) ^ (sampleFormat == 2 ? 0x8000 : 0);
                        out.push_back(uint8_t(raw));
                        out.push_back(uint8_t(raw >> 8));
                    } else {
                        // 8-bit samples keep only the low byte: 50 (0x32) becomes 0xB2 when
                        // unsigned.
                        out.push_back(uint8_t(uint8_t(value) ^ (sampleFormat == 2 ? 0x80 : 0)));
                    }
                }
        }
        return out;
    }

    static std::vector<uint8_t> packPattern(const FixturePattern& pattern)
    {
        std::vector<uint8_t> out;
        for (int r = 0; r < pattern.storedRows; ++r) {
            const auto& row = pattern.rows[size_t(r)];
            for (int channel = 0; channel < 32; ++channel) {
                const S3mCell& cell = row[channel];
                // The low five bits name the channel; 32 flags note and instrument, 64 volume, 128
                // command and info.
                uint8_t what = uint8_t(channel);
                bool hasNote = cell.note != s3mNoteNone || cell.instrument != 0;
                if (hasNote)
                    what |= 32;
                if (cell.volume != s3mVolumeNone)
                    what |= 64;
                if (cell.command != 0 || cell.info != 0)
                    what |= 128;
                // A cell with no flags set is left out.
                if (what == channel)
                    continue;
                out.push_back(what);
                if (hasNote) {
                    out.push_back(cell.note);
                    out.push_back(cell.instrument);
                }
                if (what & 64)
                    out.push_back(cell.volume);
                if (what & 128) {
                    out.push_back(cell.command);
                    out.push_back(cell.info);
                }
            }
            // A zero byte ends each row, so an empty row is a single zero.
            out.push_back(0);
        }
        return out;
    }

    static void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
    {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    }
    static void put32(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }
    // Pads with zeros up to the next multiple of 16; a size already aligned is left unchanged.
    static void align(std::vector<uint8_t>& out) { out.resize((out.size() + 15) / 16 * 16, 0); }
};

// One instrument: a looped sample at volume 64, so a voice sounds as long as the song plays.
inline S3mFixture songAtSpeed(int speed)
{
    S3mFixture f;
    f.initialSpeed = uint8_t(speed);
    FixtureSample sample;
    // 100 frames of value 50, looped over the whole sample from 0 to 100.
    sample.left.assign(100, 50);
    sample.looped = true;
    sample.loopBegin = 0;
    sample.loopEnd = 100;
    f.instruments = {sample};
    return f;
}

} // namespace tinysong::pack::testing

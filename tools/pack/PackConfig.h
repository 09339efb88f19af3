#pragma once

#include "PackError.h"

#include "module/SampleLimits.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

// How a song is packed, beyond what the S3M says. Read from a small TOML file and refined on
// the command line:
//
//   encoding = "delta"              # default for every sample: "delta", "ima" or "partial"
//   master_device = true            # attach the master effects device (a "CODE" chunk)
//   keep_unused_instruments = false # store instruments that no played cell names
//   bake = true                     # write timing and volume effects into the cells
//   source_map = true               # say where the image's rows came from in the S3M (an
//                                   # "SPOS" chunk, which only the embedding interface reads)
//                                   # (these five may also stand in a [song] table)
//
//   [instrument.3]
//   encoding = "ima"                # "adpcm" and "ima-adpcm" mean the same; "pcm" is delta
//   soft_attack = true              # new notes fade in (flags bit 4)
//   c2speed = 22050                 # replaces the S3M's C2Spd
//
//   [instrument.9]
//   encoding = "partial"
//   [instrument.9.options]          # handed to the encoder of the chosen encoding
//   tracks = 16
//
//   [instrument.12]
//   pad = true                      # slot 12 is the pad generator (type 9, "CRSS");
//                                   # encoding = "pad" says the same
//
// Unknown keys are errors: a misspelt option would otherwise be silently ignored.
namespace tinysong::pack {

enum class SampleEncoding { deltaPcm, imaAdpcm, partialStream };

// "delta", "ima", "partial" (and the aliases above); throws PackError for anything else.
SampleEncoding parseSampleEncoding(const std::string& name);
std::string encodingName(SampleEncoding encoding);

using EncoderOptionValue = std::variant<bool, int64_t, double, std::string>;
using EncoderOptions = std::map<std::string, EncoderOptionValue>;

struct InstrumentConfig {
    std::optional<SampleEncoding> encoding;
    bool pad = false; // also written encoding = "pad"
    std::optional<uint32_t> c2Speed; // replaces the S3M's C2Spd
    std::optional<bool> softAttack;
    EncoderOptions options;
};

constexpr int padInstrumentSlot = 12; // the only slot the pad generator answers

// The tracker walk stops after this many ticks: far beyond any grid the image can hold (16,384
// rows), and it bounds songs whose loops never end.
constexpr int64_t maxWalkTicks = 4'000'000;

// Ticks kept for a grid: 16,384 rows of up to 8 ticks (a few tens of megabytes at most). A
// longer song is timed but not laid out on a grid.
constexpr int64_t maxStoredTicks = 16384 * 8;

// How much one pack may take: the sample memory and synthesis the player would take to load the
// song (the packer refuses what the player refuses), and how far the tracker walk goes. Not part
// of the configuration file: the packer and the program use the defaults; a caller that packs
// many untrusted files and wants each to cost little (the fuzz target) passes smaller numbers,
// and what is beyond them takes the very paths a song beyond the defaults takes.
struct PackLimits {
    LoadLimits load;
    int64_t walkTicks = maxWalkTicks;
    int64_t storedTicks = maxStoredTicks;
};

struct PackConfig {
    SampleEncoding defaultEncoding = SampleEncoding::deltaPcm;
    bool masterDevice = false;
    bool keepUnusedInstruments = false;
    bool bake = true; // false: the plain play-order layout, effects dropped (--no-bake)
    bool sourceMap = true; // false: no "SPOS" chunk, for a program that never asks (--no-source-map)
    std::map<int, InstrumentConfig> instruments; // by instrument number 1..99
    PackLimits limits;

    SampleEncoding encodingFor(int instrument) const;
    const InstrumentConfig* find(int instrument) const;
};

// Parses TOML text; sourceName names it in messages. Throws PackError.
PackConfig parsePackConfig(const std::string& text, const std::string& sourceName);
// A configuration is a few lines per instrument; a larger file is no configuration (and a
// device such as /dev/zero is refused before it is read).
constexpr size_t maxConfigBytes = size_t(1) << 20;
PackConfig loadPackConfig(const std::string& path);

// A command-line "N=ENCODING" (or "all=ENCODING" for the default). Throws PackError.
void applyEncodeOption(PackConfig& config, const std::string& option);

} // namespace tinysong::pack

#pragma once

#include "PackError.h"
#include "S3mSong.h"

#include "module/SampleLimits.h"

#include <cstdint>
#include <span>
#include <string>

namespace tinysong::pack {

// Reads a Scream Tracker 3 module. Every read is bounded by the file: a file that is not an S3M
// (checked by the "SCRM" magic, not the name), one cut short or one whose structures point
// outside it throws PackError with a message that says what and where. Oddities that a player
// would pass over (an unknown sample format word, a DP30ADPCM sample, loop points past the
// end) become warnings in diagnostics.
//
// Only patterns that the order list names are unpacked; the others are counted for the size
// report and never parsed. The samples are charged against the player's load budget as they
// are decoded: a file whose samples together would take more than a song may take in the
// player is refused before the packer holds them all.
S3mSong readS3m(std::span<const uint8_t> file, Diagnostics& diagnostics, const LoadLimits& limits = LoadLimits{});
// The same, its errors given with the file's name before them ("NAME: not an S3M file: ...").
S3mSong readS3mNamed(std::span<const uint8_t> file, const std::string& name, Diagnostics& diagnostics);

// Whether a file is a Scream Tracker 3 module rather than a tinysong plain image: the player's
// own test (isScreamTrackerModule), which says how the two are told apart.
bool isS3mModule(std::span<const uint8_t> file);

// Files above this size are refused before reading: S3M songs are a few megabytes at most.
constexpr size_t s3mMaxFileSize = 64u << 20;

} // namespace tinysong::pack

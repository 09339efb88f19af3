#pragma once

#include "PackError.h"
#include "S3mSong.h"

#include "module/SampleLimits.h"

#include <cstdint>
#include <span>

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

// Whether a file is a Scream Tracker 3 module rather than a tinysong plain image. A plain image
// keeps the S3M layout, header marks and "SCRM" magic included, so the marks alone do not tell.
// What does: the player decodes a plain image's samples only when they are delta PCM (pack 7)
// and never reads its pattern data, while Scream Tracker stores samples raw (pack 0, or 1 for
// DP30ADPCM). So a file is an S3M when it has the marks (byte 28 0x1A, byte 29 16, "SCRM" at
// 44) and at least one instrument that only Scream Tracker gives a sound (a type-1 "SCRS"
// sample of pack 0 or 1 with frames, or an AdLib instrument, type 2..7 "SCRI"), and none
// stored as only tinysong stores them (a type-1 "SCRS" sample of pack 5, 6 or 7, a type-8
// "CRSI" device instrument, a type-9 "CRSS" generated sample). Instrument headers are found as
// an S3M places them; pointers outside the file are passed over.
bool isS3mModule(std::span<const uint8_t> file);

// Files above this size are refused before reading: S3M songs are a few megabytes at most.
constexpr size_t s3mMaxFileSize = 64u << 20;

} // namespace tinysong::pack

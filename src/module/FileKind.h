#pragma once

#include <cstddef>
#include <cstdint>

namespace tinysong {

// What a file handed to the player is, as far as its first bytes tell. The loader takes any
// bytes with the header's layout for a plain image (its magic is not checked), so a module of
// another tracker, or a Scream Tracker 3 module that was never packed, would load as an image
// in which nothing sounds: the song of minutes of silence that such a load makes must be told
// apart from music before it is played.
enum class FileKind {
    moduleImage, // anything else: for the loader to judge
    screamTracker, // a Scream Tracker 3 module (S3M) that the packer has not turned into an image
    impulseTracker, // "IMPM" at the start
    fastTracker, // "Extended Module:" at the start (XM)
    protracker, // a ProTracker-family mark ("M.K.", "M!K!", "FLT4", ...) at byte 1080 (MOD)
};

// Another tracker's format is named only when bytes 44..47 hold none of the magics of an image
// ("SCRM", "CRSM", "CREM"): an image's first 28 bytes are its song's name, and any title may
// begin with "IMPM".
FileKind recogniseFile(const uint8_t* bytes, size_t size);

// For messages: "an Impulse Tracker module (IT)" and the like; null for moduleImage.
const char* fileKindName(FileKind kind);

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
bool isScreamTrackerModule(const uint8_t* bytes, size_t size);

} // namespace tinysong

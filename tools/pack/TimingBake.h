#pragma once

#include "CommandFilter.h"
#include "PackError.h"
#include "S3mSong.h"
#include "TrackerWalk.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Writes what timing and volume effects do into cells the player plays. The player keeps one
// speed for the whole song and acts on no volume slide; so the song, as TrackerWalk played it,
// is laid out on a row grid of a few ticks (often one) per row, at the same tempo, so every
// tick lasts exactly as long as in the S3M:
//
// - Every S3M row starts on a grid row: speed changes, pattern delays and pattern loops
//   (unrolled) come out as the number of grid rows a row takes. Note delays and note cuts land
//   on the grid row of their tick.
// - Notes, instruments, volume columns and O sit on the grid row where the tracker plays them;
//   T and V on the row's first grid row, in a channel whose command column is free; Q on
//   every grid row of its S3M row, so the player's retrigger counts on as at the S3M's speed.
// - A volume column is written wherever the volume a tracker plays differs from what the
//   player would play at that point: slides, tremolo, tremor and cuts become volume steps on
//   the ticks where they happen.
// - The grid runs straight through the pattern slots (64 rows each, no skip slots); a C on the
//   last grid row ends the song when it does not end a slot.
//
// The grid must fit the image: 256 slots of 64 rows (16,384 rows). The packer tries the grid
// that keeps every volume step, then the one that keeps the note delays and cuts, then the
// one that keeps the rows; what the coarser grids lose is reported.
//
// A song too long for any of them (rows of different speeds, so only one tick per row keeps
// every row's start, and more ticks than the image has rows) is laid out one grid row per
// tracker row as played (loops unrolled, delays held), all at one speed, each row's length
// kept by a tempo change on it: the player's tempo sets how long a tick lasts, so a row of 3
// ticks at tempo 125 plays as a row of 6 ticks at tempo 250. A row longer than the slowest
// tempo can make one grid row (a pause of hundreds of ticks) takes several, which share its
// ticks. A grid row's volumes are those a tracker plays on its first tick.
namespace tinysong::pack {

constexpr int maxGridRows = 256 * 64;

// The tempos a row can carry: T below 33 sets no tempo.
constexpr int minRowTempo = 33;
constexpr int maxRowTempo = 255;

struct GridLayout {
    int ticksPerRow = 0; // the image's speed
    int rows = 0; // grid rows in use
    ConvertedPatterns patterns;
    int commandChannel = -1; // a channel no played cell uses that had to carry T, V or C; -1: none
    // Rows whose T found no free command column (all 32 in use): they play at the tempo before.
    int tempoCommandsLost = 0;
    std::vector<int64_t> rowFirstTicks; // the walk's tick on which each grid row begins
};

// Lays the walk out at ticksPerRow ticks per grid row, which must divide walk.rowGrid.
// nullopt when the song takes more than maxGridRows rows.
std::optional<GridLayout> layOutOnGrid(const S3mSong& song, const TrackerWalk& walk, int ticksPerRow,
                                       const std::array<bool, s3mChannelCount>& channelPlayed);

// One grid row per tracker row (or several for a long one), each row's length kept by its tempo.
struct RowTempoLayout {
    GridLayout grid;
    int rowsSplit = 0; // tracker rows that take several grid rows
    int rowsOutOfRange = 0; // rows too short for the chosen speed at tempo 255
    int64_t outOfRangeFrames = 0; // what they add against a tracker
};

// nullopt when the walk's ticks are not stored or its rows do not fit maxGridRows at any speed.
std::optional<RowTempoLayout> layOutRowByRowWithTempos(const S3mSong& song, const TrackerWalk& walk,
                                                       uint8_t initialTempo,
                                                       const std::array<bool, s3mChannelCount>& channelPlayed);

// The packed song's length in output frames, as the player's sequencer times the laid-out
// patterns: slots in order (skip slots passed over), C breaks, T tempos in the played
// channels, every row speed ticks.
struct PackedLength {
    int64_t frames = 0;
    int64_t ticks = 0;
};
PackedLength packedLength(const ConvertedPatterns& patterns, uint8_t initialTempo,
                          const std::array<bool, s3mChannelCount>& channelEnabled);

} // namespace tinysong::pack

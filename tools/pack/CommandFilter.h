#pragma once

#include "PackError.h"
#include "PlayOrderLayout.h"
#include "S3mSong.h"

#include "base/PatternCell.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

// Turns the S3M cells of the laid-out song into the player's cells.
//
// Notes: octave × 12 + semitone (C-4 → 48, middle C), "^^" stays the note cut, a semitone
// above 11 is no note. Instruments 1..99 stay; a larger number (only corrupt files hold one)
// becomes 100, the player's always-empty slot, so it sounds as silent as in a tracker. Volumes
// above 64 become 64, as Scream Tracker 3 limits them.
//
// Commands: the player acts on C, O, Q, T and V, and these stay as they are. (Global volumes
// keep their numbers: Scream Tracker 3 songs use 0..64, songs written for this player its full
// 0..128, and either way the song's levels relative to each other stay.) B and C are replaced by the one C per break row that the
// layout asks for. A on the first row played sets the initial speed; any other A, and every
// other command, is dropped (TrackerWalk reports what that changes, in a musician's words). The player keeps one effect memory per
// channel that Q with info 0 recalls; Scream Tracker 3 shares one memory among D, E, F, I, J,
// K, L, Q, R and S. So in a channel that has a Q with info 0, a dropped command of that set
// keeps its info byte (with command 0) to feed the memory; elsewhere dropped commands take
// their info with them. An O with info 0 gets the channel's previous offset, which is what
// Scream Tracker 3 plays for it.
//
// Cells of channels that do not play (disabled, or AdLib channels) and rows the layout never
// reaches are left empty.
namespace tinysong::pack {

// Which channels play sample voices: enabled channels whose setting is a left or right PCM
// channel (0..15). AdLib channels (16..31) carry FM instruments that the player lacks.
std::array<bool, s3mChannelCount> playedChannels(const S3mSong& song);

struct CellLocation {
    int order = 0;
    int pattern = 0;
    int row = 0;
    int channel = 0;
};

// One kind of cell content that did not make it into the image as it was, with where and how
// often.
struct DroppedContent {
    int count = 0; // cells, counted as played (a pattern played twice counts twice)
    std::set<int> patterns;
    CellLocation first;
};

struct ImagePattern {
    bool skip = false;
    std::vector<PatternCell> cells; // 64 × 32, row-major; empty cells outside the played rows
    // 64 rows of empty cells, copied from a pattern kept ready: one copy instead of 2,048 cells
    // filled one by one, which an instrumented (fuzzing) build checks store by store.
    void clear();
    PatternCell& at(int row, int channel) { return cells[size_t(row) * s3mChannelCount + channel]; }
    const PatternCell& at(int row, int channel) const { return cells[size_t(row) * s3mChannelCount + channel]; }
};

struct ConvertedPatterns {
    std::vector<ImagePattern> patterns; // slot k plays pattern k
    uint8_t initialSpeed = 6;
    bool speedFromFirstRow = false;
    std::map<std::string, DroppedContent> dropped; // key: what happened, e.g. "dropped D (volume slide)"
    std::set<int> usedInstruments; // instrument numbers that played cells name
    std::set<int> channelsWithContent; // played channels that hold any cell
};

ConvertedPatterns convertPatterns(const S3mSong& song, const PlayOrderLayout& layout,
                                  const std::array<bool, s3mChannelCount>& channelPlayed);

// The player's note for an S3M note byte; noteNone for no note or an invalid one.
uint8_t convertNote(uint8_t s3mNote);

// A row of the S3M's cells; the empty row in a pattern the file does not store.
const std::array<S3mCell, s3mChannelCount>& rowAt(const S3mSong& song, int pattern, int row);

// The commands whose info 0 recalls the one memory per channel they share in Scream Tracker 3:
// D, E, F, I, J, K, L, Q, R and S.
bool sharesEffectMemory(uint8_t command);

// The summary warnings: one line per kind of change.
// "3, 7, 12": the patterns a warning names, the first twelve and then "...", so that a song that
// drops a command everywhere still gets a one-line warning.
std::string listOfPatterns(const std::set<int>& patterns);

void reportDropped(const ConvertedPatterns& converted, Diagnostics& diagnostics);

} // namespace tinysong::pack

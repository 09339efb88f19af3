#pragma once

#include "PackConfig.h"
#include "PackError.h"
#include "PlayOrderLayout.h"
#include "S3mSong.h"

#include "base/PatternCell.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Plays an S3M song tick by tick as Scream Tracker 3 does, without sound: where every note
// starts and at which volume every channel plays on every tick. The packer lays that out on a
// finer row grid (TimingBake.h) where the song needs it, and reports the length a tracker
// plays.
//
// What the walk follows, by Scream Tracker 3's rules:
// - Order list, "+++" and "---", B and C (as PlayOrderLayout.h), A (speed, any row; A00 is
//   ignored), T (tempo 33..255; lower values are ignored), SEx (the row lasts x + 1 times its
//   speed; the first SEx in a row counts), SBx (one loop for the whole song: SB0 marks the row
//   to go back to, SBx goes back x times; entering a pattern resets the mark to row 0).
// - SDx plays the cell's note, instrument and volume column on tick x; a delay not shorter
//   than the row's speed means the note is not played. SCx sets the volume to 0 on tick x
//   (the sample goes on silently, and a later volume brings it back); SC0 does nothing.
// - Volume slides (D, and the slide half of K and L) by the effect memory that D, E, F, I, J,
//   K, L, Q, R and S share per channel: Dx0 up and D0y down on every tick but the row's first
//   (on every tick with the fast-slides flag, song flag 64, or in a song saved by ST3.00),
//   DxF up and DFy down on the first tick only, Dxy with both nibbles set (neither F) slides
//   down. The volume stays in 0..64.
// - Tremolo (Rxy, waveform from S4x) adds to the played volume, not to the channel's volume:
//   position 0..63 advancing by x on every tick but the row's first, sine, ramp or square, depth
//   y. Tremor (Ixy) plays x + 1 ticks and silences y + 1 ticks, counting on across rows.
// The pattern delay repeats a row's first tick for the effects: fine slides act on the first
// tick of every repeat, the note only once.
namespace tinysong::pack {

// One channel on one tick.
struct WalkChannelTick {
    PatternCell event = emptyCell; // the player's cell content that starts on this tick
    bool hasEvent = false;
    uint8_t volume = 0; // the volume a tracker plays at, 0..64 (tremolo and tremor included)
    bool sounding = false; // a note with an instrument plays
    uint8_t retrigger = 0; // a Q row: its info (after the effect memory); the player's own
        // retrigger runs on this tick
    bool retriggerRevives = false; // the Q row's cell has a note or an instrument: a retrigger
        // restarts a voice that has run out
};

struct WalkTick {
    int order = 0;
    int pattern = 0;
    int row = 0;
    bool rowStart = false; // the first tick of an S3M row (not of a pattern-delay repeat)
    uint8_t tempo = 125; // in force during this tick
    uint8_t setTempo = 0; // T (33..255) that a row start carries; 0: none
    int16_t setGlobalVolume = -1; // V's info that a row start carries; -1: none
};

// Something a command does that the player cannot do, in a musician's words, with where and
// how often.
struct LostEffect {
    std::set<std::pair<int, uint32_t>> notes; // (channel, note serial) it changes
    int cells = 0;
    bool countsRows = false; // the warning counts rows (cells as played), not notes
    std::set<int> patterns;
    int firstOrder = -1, firstPattern = 0, firstRow = 0, firstChannel = 0;
};

struct TrackerWalk {
    std::vector<WalkTick> ticks; // every tick, unless there are more than the limit stored: then none
    // The played channels of every stored tick, tick by tick (channelTick reads them). Only the
    // played ones: a song that plays 8 of the 32 channels stores a quarter of the ticks' bytes,
    // and storing them (tens of megabytes for a long song) was most of the walk's time.
    std::vector<WalkChannelTick> channelTicks;
    std::array<int8_t, s3mChannelCount> channelSlot{}; // place in a tick's channels; -1: not played
    int playedChannels = 0;
    // A stored tick's channel; an unplayed channel plays nothing on every tick.
    const WalkChannelTick& channelTick(int64_t tick, int channel) const
    {
        static const WalkChannelTick unplayed{};
        return channelSlot[channel] < 0 ? unplayed : channelTicks[size_t(tick * playedChannels + channelSlot[channel])];
    }
    int64_t tickCount = 0;
    double seconds = 0.0; // as a tracker plays it: each tick lasts 2.5 / tempo seconds

    // What the song uses that the plain layout loses; any of them makes a grid worth having.
    bool speedChanges = false;
    bool patternDelays = false;
    bool noteDelays = false;
    bool patternLoops = false;
    bool noteCuts = false;
    bool volumeEffects = false; // D, K, L, R or I change a played volume
    bool usesRetrigger = false; // Q: kept per grid row

    // Largest row grid (in ticks) that keeps, in turn: the rows' starts; also every note delay
    // and cut; also every tick on which a volume changes.
    int rowGrid = 0;
    int timingGrid = 0;
    int volumeGrid = 0;

    bool endsInLoop = false; // stopped where the song would repeat
    int loopOrder = -1, loopRow = 0;
    bool tooLong = false; // stopped at the walk's limit (a loop that never ends)

    std::map<std::string, LostEffect> lost; // what the player cannot do, keyed by the message
    std::map<std::string, LostEffect> bakeable; // what only a grid keeps: lost without one
    bool needsGrid() const
    {
        return speedChanges || patternDelays || noteDelays || patternLoops || noteCuts || volumeEffects;
    }
};

// The walk stops after limits.walkTicks ticks and keeps at most limits.storedTicks of them
// (PackConfig.h).
TrackerWalk walkAsTracker(const S3mSong& song, const std::array<bool, s3mChannelCount>& channelPlayed,
                          const PackLimits& limits = PackLimits{});

// The volume column's value for the S3M volume in a cell (limited to 64).
inline uint8_t cellVolume(uint8_t s3mVolume)
{
    return s3mVolume == s3mVolumeNone ? volumeNone : (s3mVolume <= 64 ? s3mVolume : 64);
}

// The volume a note with this instrument starts at (its default, limited to 64); 0 for a
// number the song has no instrument for.
inline uint8_t instrumentVolume(const S3mSong& song, int number)
{
    if (number < 1 || number > int(song.instruments.size()))
        return 0;
    return song.instruments[size_t(number - 1)].volume <= 64 ? song.instruments[size_t(number - 1)].volume : 64;
}

// The fast-slides rule: song flag 64, or any song saved by Scream Tracker 3.00.
bool fastVolumeSlides(const S3mSong& song);

// The warnings for what the player cannot do (TrackerWalk::lost, or ::bakeable when no grid
// is laid), one line per kind.
void reportLost(const std::map<std::string, LostEffect>& lost, Diagnostics& diagnostics);

} // namespace tinysong::pack

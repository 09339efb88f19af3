#include "TrackerWalk.h"

#include "CommandFilter.h"

#include "base/ModuleHeader.h"
#include "replay/Commands.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <string>
#include <utility>

namespace tinysong::pack {
namespace {

constexpr uint8_t letterA = commandLetter('A');
constexpr uint8_t letterD = commandLetter('D');
constexpr uint8_t letterI = commandLetter('I');
constexpr uint8_t letterK = commandLetter('K');
constexpr uint8_t letterL = commandLetter('L');
constexpr uint8_t letterO = commandLetter('O');
constexpr uint8_t letterQ = commandLetter('Q');
constexpr uint8_t letterR = commandLetter('R');
constexpr uint8_t letterS = commandLetter('S');
constexpr uint8_t letterT = commandLetter('T');
constexpr uint8_t letterV = commandLetter('V');

// Scream Tracker 3's vibrato and tremolo sine: one period in 64 steps, peak 127.
constexpr int8_t sineTable[32] = {0,   12,  25,  37,  49,  60,  71,  81, 90, 98, 106, 112, 117, 122, 125, 126,
                                  127, 126, 125, 122, 117, 112, 106, 98, 90, 81, 71,  60,  49,  37,  25,  12};

int waveformValue(int waveform, int position)
{
    position &= 63;
    switch (waveform & 3) {
    case 1: // ramp down
        return 127 - position * 4 - (position >= 32 ? 1 : 0);
    case 2: // square
        return position < 32 ? 127 : -127;
    default: // sine; the random waveform plays as the sine (a tracker's random numbers are its own)
        return position < 32 ? sineTable[position] : -sineTable[position - 32];
    }
}

struct ChannelState {
    int volume = 0; // the channel's volume, 0..64
    int instrument = 0; // last instrument number given
    bool sounding = false;
    uint32_t noteSerial = 0; // counts the notes started, for the warnings
    uint8_t memory = 0; // shared effect memory
    uint8_t offset = 0; // last O info
    int tremoloPosition = 0, tremoloSpeed = 0, tremoloDepth = 0, tremoloWaveform = 0;
    int tremorCount = 0;
    bool tremorOn = true;
    int retriggerCount = 0; // the player's count: Q rows are kept and the player retriggers
};

// What one channel's cell asks for on this row, after the effect memory.
struct RowCommand {
    uint8_t command = 0;
    uint8_t info = 0;
    int noteTick = 0; // SDx moves the note columns here
    bool notePlays = true; // false: a delay past the row's end
};

struct LostKind {
    const char* what;
    const char* consequence;
    bool countsRows = false; // the warning counts the rows it happens on, not notes
};

// What the player cannot do, in a musician's words. Index: the S3M command; S sub-commands
// apart.
LostKind lostKindFor(uint8_t command, uint8_t info)
{
    switch (command) {
    case commandLetter('E'):
    case commandLetter('F'):
        return {"pitch slides (E, F)", "stay at their start pitch"};
    case commandLetter('G'):
    case commandLetter('L'):
        return {"portamento (G, L)", "start at their own pitch instead of gliding to it"};
    case commandLetter('H'):
    case commandLetter('U'):
    case commandLetter('K'):
        return {"vibrato (H, U, K)", "play without vibrato"};
    case commandLetter('J'):
        return {"arpeggio (J)", "play one pitch instead of the arpeggio's three"};
    case commandLetter('M'):
    case commandLetter('N'):
        return {"channel volume (M, N; not Scream Tracker 3 commands)", "keep the channel's full volume"};
    case commandLetter('P'):
        return {"panning slides (P)", "stay at their channel's pan position"};
    case commandLetter('W'):
        return {"global volume slides (W)", "play at the song's global volume as it was before the slide"};
    case commandLetter('X'):
        return {"panning (X, S8x)", "stay at their channel's pan position"};
    case commandLetter('Y'):
        return {"panbrello (Y)", "stay at their channel's pan position"};
    case commandLetter('Z'):
        return {"MIDI macros (Z)", "play without the macro's filter changes"};
    case commandLetter('T'):
        return {"tempo slides (T00..T20)", "play at the tempo from before the slide"};
    case commandLetter('S'):
        switch (info >> 4) {
        case 0x0:
            return {"set filter (S0x)", "play unchanged (an Amiga hardware filter switch)"};
        case 0x1:
            return {"glissando control (S1x)",
                    "glide smoothly where a tracker would step by semitones (the portamento itself is lost too)"};
        case 0x2:
            return {"set finetune (S2x)", "keep their sample's own tuning"};
        case 0x3:
            return {"vibrato waveform (S3x)", "play without vibrato anyway"};
        case 0x8:
            return {"panning (X, S8x)", "stay at their channel's pan position"};
        case 0xA:
            return {"stereo control (SAx)", "keep their stereo sides"};
        case 0xF:
            return {"funk repeat (SFx)", "play their sample loop unchanged"};
        case 0x4:
        case 0xB:
        case 0xC:
        case 0xD:
        case 0xE:
            return {nullptr, nullptr}; // the grid's
        default:
            return {"unknown special commands (S5x, S6x, S7x, S9x)",
                    "play unchanged (Scream Tracker 3 ignores them too)"};
        }
    default:
        return {nullptr, nullptr};
    }
}

class Walker {
public:
    Walker(const S3mSong& song, const std::array<bool, s3mChannelCount>& played, const PackLimits& limits)
        : song_(song)
        , played_(played)
        , limits_(limits)
        , fastSlides_(fastVolumeSlides(song))
    {}

    // Order by order until the song ends, loops back to a position it played or passes the
    // walk's limit.
    TrackerWalk run();

private:
    // Where the walk enters a pattern.
    struct Position {
        int order = 0;
        int row = 0;
    };
    // The row-wide commands, read in channel order before any channel plays.
    struct RowTiming {
        int previousSpeed = 0; // before the row's A
        int delay = -1; // SEx: the row lasts x + 1 times its speed; -1: none
        int loopTarget = -1; // SBx: the row to go back to; -1: none
        uint8_t setTempo = 0; // T (33..255); 0: none
        int setGlobalVolume = -1; // V's info; -1: none
        int ticks = 0; // the row's length in ticks, delay included
    };

    void prepareChannels();
    bool enterOrder(Position& at);
    bool walkPattern(const Position& at, Position& next);
    RowTiming readRowTiming(const std::array<S3mCell, s3mChannelCount>& cells, int row);
    void playRow(const Position& at, int pattern, const std::array<S3mCell, s3mChannelCount>& cells,
                 const RowTiming& timing);
    void playTick(const WalkTick& where, const std::array<S3mCell, s3mChannelCount>& cells,
                  const std::array<RowCommand, s3mChannelCount>& commands, int tick, const RowTiming& timing);
    WalkChannelTick* tickChannels(bool stored);
    void keepTick(bool stored, const WalkTick& tick);
    void playChannel(int channel, const S3mCell& cell, const RowCommand& command, int tick, const RowTiming& timing,
                     const WalkTick& where, WalkChannelTick& out);
    void reportCommandLosses(int channel, const S3mCell& cell, const RowCommand& command, const RowTiming& timing,
                             const WalkTick& where);
    // The grids: a row's length, a tick inside a row on which a note starts or stops, one on
    // which only a volume changes.
    void keepRowLength(int ticks);
    void keepTimingTick(int tick);
    void keepVolumeTick(int tick);

    void lose(const LostKind& kind, int channel, const WalkTick& where, bool bakeable = false)
    {
        LostEffect& entry = lostEntry(kind, bakeable);
        entry.countsRows = kind.countsRows;
        if (entry.cells++ == 0) {
            entry.firstOrder = where.order;
            entry.firstPattern = where.pattern;
            entry.firstRow = where.row;
            entry.firstChannel = channel;
        }
        entry.patterns.insert(where.pattern);
        entry.notes.insert({channel, channels_[channel].noteSerial});
    }
    // The entry for a kind of loss. Its texts are literals: the few kinds a song has are found
    // again by their addresses, so that the key is formed and looked up once per kind, not on
    // every cell that loses something (a long song has hundreds of thousands).
    LostEffect& lostEntry(const LostKind& kind, bool bakeable)
    {
        for (const KnownLoss& known : knownLosses_)
            if (known.what == kind.what && known.consequence == kind.consequence && known.bakeable == bakeable)
                return *known.entry;
        LostEffect& entry =
            (bakeable ? walk_.bakeable : walk_.lost)[std::string(kind.what) + "\x1f" + kind.consequence];
        knownLosses_.push_back({kind.what, kind.consequence, bakeable, &entry});
        return entry;
    }
    RowCommand readCommand(int channel, const S3mCell& cell, int speed);
    int patternLoop(int row, int count);
    void noteBakeable(const RowCommand& command, int speed, int previousSpeed, int channel, const WalkTick& where);
    void startNote(int channel, const S3mCell& cell, const RowCommand& command, WalkChannelTick& out);
    void runEffects(int channel, const RowCommand& command, int tickInRow, int speed, WalkChannelTick& out);
    int volumeSlide(int volume, uint8_t info, bool firstTick) const;

    const S3mSong& song_;
    const std::array<bool, s3mChannelCount>& played_;
    const PackLimits& limits_;
    const bool fastSlides_;
    struct KnownLoss {
        const char* what;
        const char* consequence;
        bool bakeable;
        LostEffect* entry; // a node of walk_.lost or walk_.bakeable: stays where it is
    };
    std::vector<KnownLoss> knownLosses_;
    std::array<ChannelState, s3mChannelCount> channels_{};
    int loopRow_ = 0; // SB0's mark; entering a pattern sets it back to row 0
    int loopsLeft_ = 0; // SBx: repeats still to go
    int speed_ = 0;
    int tempo_ = 0;
    bool firstRowOfSong_ = true;
    std::set<std::pair<int, int>> entered_; // (order, entry row) of every pattern entered
    std::array<uint8_t, s3mChannelCount> lastVolume_{}; // each channel's volume on the tick before
    std::array<int, s3mChannelCount> playedList_{}; // the played channels in channel order
    std::span<const int> playedChannels_;
    // The channels of a tick that is not stored (past the limit) are formed here.
    std::array<WalkChannelTick, s3mChannelCount> unstoredTicks_{};
    TrackerWalk walk_;
};

RowCommand Walker::readCommand(int channel, const S3mCell& cell, int speed)
{
    ChannelState& state = channels_[channel];
    RowCommand command;
    command.command = cell.command;
    command.info = cell.info;
    if (sharesEffectMemory(cell.command)) {
        if (cell.info == 0)
            command.info = state.memory;
        else
            state.memory = cell.info;
    }
    if (command.command != letterQ)
        state.retriggerCount = 0;
    if (command.command == letterS && (command.info >> 4) == 0xD) {
        // SD0 and a delay past the row's end: the cell's note is never played.
        command.noteTick = command.info & 15;
        command.notePlays = command.noteTick != 0 && command.noteTick < speed;
    }
    return command;
}

void Walker::startNote(int channel, const S3mCell& cell, const RowCommand& command, WalkChannelTick& out)
{
    ChannelState& state = channels_[channel];
    PatternCell event = emptyCell;
    event.note = convertNote(cell.note);
    if (cell.instrument != 0) {
        event.instrument = cell.instrument <= 99 ? cell.instrument : 100;
        state.instrument = event.instrument;
        state.volume = instrumentVolume(song_, event.instrument);
    }
    if (event.note == noteCut) {
        // "^^" also takes the volume: a later note without an instrument stays silent.
        state.sounding = false;
        state.volume = 0;
    } else if (event.note < noteCount && state.instrument != 0) {
        state.sounding = true;
        ++state.noteSerial;
        if ((state.tremoloWaveform & 4) == 0)
            state.tremoloPosition = 0;
    }
    event.volume = cellVolume(cell.volume);
    if (event.volume != volumeNone)
        state.volume = event.volume;
    if (command.command == letterO) {
        // O with info 0 plays the channel's previous offset in Scream Tracker 3.
        if (command.info != 0)
            state.offset = command.info;
        event.command = letterO;
        event.info = state.offset;
    }
    if (event.note != noteNone || event.instrument != 0 || event.volume != volumeNone || event.command != 0) {
        out.event = event;
        out.hasEvent = true;
    }
}

int Walker::volumeSlide(int volume, uint8_t info, bool firstTick) const
{
    const int up = info >> 4;
    const int down = info & 15;
    if (down == 15 && up != 0) {
        if (firstTick)
            volume += up; // fine slide up
    } else if (up == 15 && down != 0) {
        if (firstTick)
            volume -= down; // fine slide down
    } else if (!firstTick || fastSlides_ || up == 15 || down == 15) {
        // D0F and DF0 look like fine slides and slide on the first tick too.
        if (down != 0)
            volume -= down; // both nibbles set: Scream Tracker 3 slides down
        else
            volume += up;
    }
    return std::clamp(volume, 0, 64);
}

void Walker::runEffects(int channel, const RowCommand& command, int tickInRow, int speed, WalkChannelTick& out)
{
    ChannelState& state = channels_[channel];
    const bool firstTick = tickInRow % speed == 0;
    const uint8_t info = command.info;
    int played = state.volume;
    switch (command.command) {
    case letterD:
    case letterK:
    case letterL:
        state.volume = volumeSlide(state.volume, info, firstTick);
        played = state.volume;
        break;
    case letterR: {
        if (info & 15)
            state.tremoloDepth = info & 15;
        if (info >> 4)
            state.tremoloSpeed = info >> 4;
        // The tick plays the current position; the position then moves on, except on a row's
        // first tick.
        const int delta = waveformValue(state.tremoloWaveform, state.tremoloPosition) * state.tremoloDepth / 64;
        played = std::clamp(state.volume + delta, 0, 64);
        if (!firstTick)
            state.tremoloPosition = (state.tremoloPosition + state.tremoloSpeed) & 63;
        break;
    }
    case letterI: {
        // On for x + 1 ticks, off for y + 1, the count going on across rows.
        const int on = (info >> 4) + 1;
        const int off = (info & 15) + 1;
        if (state.tremorCount >= on + off)
            state.tremorCount = 0;
        state.tremorOn = state.tremorCount < on;
        ++state.tremorCount;
        played = state.tremorOn ? state.volume : 0;
        break;
    }
    case letterQ: {
        // The grid keeps Q on every row it covers, and the player retriggers by its own count;
        // followed here for the volume steps it makes.
        const int interval = (info & 15) != 0 ? (info & 15) : 1;
        if (state.retriggerCount != 0 && state.retriggerCount % interval == 0) {
            const int high = info >> 4;
            if ((high & 7) != 0) {
                const int multiplier = retriggerMultiplier[high];
                state.volume = multiplier != 0 ? state.volume * multiplier / 16 : state.volume + retriggerAddend[high];
                state.volume = std::clamp(state.volume, 0, 64);
            }
        }
        ++state.retriggerCount;
        played = state.volume;
        break;
    }
    case letterS:
        if ((info >> 4) == 0x4 && tickInRow == 0)
            state.tremoloWaveform = info & 7; // bit 2: a new note keeps the position
        if ((info >> 4) == 0xC && (info & 15) != 0 && tickInRow == (info & 15) && state.sounding) {
            // The note stops; the channel keeps its volume for a next note without instrument.
            state.sounding = false;
            out.event = emptyCell;
            out.event.note = noteCut;
            out.hasEvent = true;
        }
        break;
    default:
        break;
    }
    out.volume = uint8_t(played);
    out.sounding = state.sounding;
}

// SBx: SB0 marks the row; SBx goes back to the mark x times, and once done the next loop
// starts after this row. Scream Tracker 3 keeps one loop for the whole song, whatever channel
// the commands stand in. The row to go back to, or -1.
int Walker::patternLoop(int row, int count)
{
    if (count == 0) {
        loopRow_ = row;
        return -1;
    }
    if (loopsLeft_ > 0) {
        if (--loopsLeft_ == 0) {
            loopRow_ = row + 1;
            return -1;
        }
        return loopRow_;
    }
    loopsLeft_ = count;
    return loopRow_;
}

// Commands that a grid plays: what is lost when the song is packed without one.
void Walker::noteBakeable(const RowCommand& command, int speed, int previousSpeed, int channel, const WalkTick& where)
{
    const uint8_t info = command.info;
    switch (command.command) {
    case letterA:
        if (info != 0 && speed != previousSpeed)
            lose({"speed changes (A)", "play at the song's first speed", true}, channel, where, true);
        break;
    case letterD:
    case letterK:
    case letterL:
        lose({"volume slides (D, K, L)", "keep a steady volume where a tracker slides it"}, channel, where, true);
        break;
    case letterR:
        lose({"tremolo (R)", "play without tremolo"}, channel, where, true);
        break;
    case letterI:
        lose({"tremor (I)", "play on where a tracker switches them on and off"}, channel, where, true);
        break;
    case letterS:
        switch (info >> 4) {
        case 0xB:
            lose({"pattern loops (SBx)", "play once where a tracker repeats them", true}, channel, where, true);
            break;
        case 0xC:
            if ((info & 15) != 0 && (info & 15) < speed)
                lose({"note cuts (SCx)", "sound on where a tracker cuts them"}, channel, where, true);
            break;
        case 0xD:
            if ((info & 15) != 0)
                lose({"note delays (SDx)", "start on the row's first tick instead of later"}, channel, where, true);
            break;
        case 0xE:
            if ((info & 15) != 0)
                lose({"pattern delays (SEx)", "last one row where a tracker holds them longer", true}, channel, where,
                     true);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

TrackerWalk Walker::run()
{
    speed_ = startSpeed(song_.initialSpeed);
    tempo_ = startTempo(song_.initialTempo);
    prepareChannels();
    Position at;
    while (enterOrder(at)) {
        Position next;
        if (!walkPattern(at, next))
            break; // past the walk's limit
        at = next;
    }
    return std::move(walk_); // the walker is done with it: no copy of every stored tick
}

// The played channels in channel order, which the walk visits on every tick, and room for the
// ticks of every listed order at the first speed, up to a few megabytes: most songs then fill
// one block instead of growing through a dozen copies of what they stored.
void Walker::prepareChannels()
{
    for (int channel = 0; channel < s3mChannelCount; ++channel) {
        walk_.channelSlot[channel] = int8_t(played_[channel] ? walk_.playedChannels : -1);
        if (played_[channel])
            playedList_[size_t(walk_.playedChannels++)] = channel;
    }
    playedChannels_ = std::span<const int>(playedList_.data(), size_t(walk_.playedChannels));
    int64_t expectedTicks = 0;
    for (const uint8_t pattern : song_.orders)
        expectedTicks += pattern == s3mOrderSkip || pattern == s3mOrderEnd ? 0 : int64_t(s3mRowsPerPattern) * speed_;
    expectedTicks = std::min<int64_t>({expectedTicks, 16384, limits_.storedTicks});
    walk_.ticks.reserve(size_t(expectedTicks));
    walk_.channelTicks.reserve(size_t(expectedTicks * walk_.playedChannels));
}

// Passes "+++" orders; false at the song's end ("---" or the list's) or where it would enter a
// pattern at a position it entered before: from there it repeats for ever.
bool Walker::enterOrder(Position& at)
{
    const int orderCount = int(song_.orders.size());
    while (at.order < orderCount && song_.orders[at.order] == s3mOrderSkip)
        ++at.order;
    if (at.order >= orderCount || song_.orders[at.order] == s3mOrderEnd)
        return false;
    if (!entered_.insert({at.order, at.row}).second) {
        walk_.endsInLoop = true;
        walk_.loopOrder = at.order;
        walk_.loopRow = at.row;
        return false;
    }
    loopRow_ = 0;
    loopsLeft_ = 0;
    return true;
}

// The pattern's rows from the entry row until it ends, breaks or jumps (next: where the walk
// goes on), a pattern loop going back inside it. False when the walk passes its limit.
bool Walker::walkPattern(const Position& at, Position& next)
{
    const int pattern = song_.orders[at.order];
    next = Position{at.order + 1, 0};
    int row = at.row;
    while (row < s3mRowsPerPattern) {
        const std::array<S3mCell, s3mChannelCount>& cells = pack::rowAt(song_, pattern, row);
        const RowTiming timing = readRowTiming(cells, row);
        playRow(Position{at.order, row}, pattern, cells, timing);
        if (walk_.tickCount > limits_.walkTicks) {
            walk_.tooLong = true;
            return false;
        }
        // Where the next row is: a pattern loop stays in the pattern, then B and C.
        if (timing.loopTarget >= 0) {
            walk_.patternLoops = true;
            row = timing.loopTarget;
            continue;
        }
        LayoutSlot slot;
        if (findRowBreak(cells, played_, at.order, slot, next.order, next.row))
            break;
        ++row;
    }
    return true;
}

Walker::RowTiming Walker::readRowTiming(const std::array<S3mCell, s3mChannelCount>& cells, int row)
{
    RowTiming timing;
    timing.previousSpeed = speed_;
    for (const int channel : playedChannels_) {
        const S3mCell& cell = cells[channel];
        if (cell.command == letterA && cell.info != 0)
            speed_ = cell.info;
        else if (cell.command == letterT && cell.info >= 33) {
            tempo_ = cell.info;
            timing.setTempo = cell.info;
        } else if (cell.command == letterV) {
            timing.setGlobalVolume = cell.info;
        } else if (cell.command == letterS) {
            const uint8_t info = cell.info != 0 ? cell.info : channels_[channel].memory;
            if ((info >> 4) == 0xE && timing.delay <= 0)
                timing.delay = info & 15;
            else if ((info >> 4) == 0xB) {
                const int target = patternLoop(row, info & 15);
                if (target >= 0)
                    timing.loopTarget = target;
            }
        }
    }
    timing.ticks = speed_ * (1 + std::max(timing.delay, 0));
    return timing;
}

void Walker::playRow(const Position& at, int pattern, const std::array<S3mCell, s3mChannelCount>& cells,
                     const RowTiming& timing)
{
    if (speed_ != timing.previousSpeed && !firstRowOfSong_)
        walk_.speedChanges = true;
    if (timing.delay > 0)
        walk_.patternDelays = true;
    std::array<RowCommand, s3mChannelCount> commands{};
    for (const int channel : playedChannels_)
        commands[channel] = readCommand(channel, cells[channel], speed_);
    keepRowLength(timing.ticks);
    for (int tick = 0; tick < timing.ticks; ++tick) {
        WalkTick where;
        where.order = at.order;
        where.pattern = pattern;
        where.row = at.row;
        where.rowStart = tick == 0;
        where.tempo = uint8_t(tempo_);
        if (tick == 0) {
            where.setTempo = timing.setTempo;
            where.setGlobalVolume = int16_t(timing.setGlobalVolume);
        }
        playTick(where, cells, commands, tick, timing);
    }
    firstRowOfSong_ = false;
}

void Walker::playTick(const WalkTick& where, const std::array<S3mCell, s3mChannelCount>& cells,
                      const std::array<RowCommand, s3mChannelCount>& commands, int tick, const RowTiming& timing)
{
    const bool stored = walk_.tickCount < limits_.storedTicks;
    WalkChannelTick* channelTicks = tickChannels(stored);
    for (size_t slot = 0; slot < playedChannels_.size(); ++slot) {
        const int channel = playedChannels_[slot];
        playChannel(channel, cells[channel], commands[channel], tick, timing, where, channelTicks[slot]);
    }
    walk_.seconds += 2.5 / tempo_;
    ++walk_.tickCount;
    keepTick(stored, where);
}

// Where a tick's channels are formed: in place, in played order, for a stored tick.
WalkChannelTick* Walker::tickChannels(bool stored)
{
    const size_t playedCount = playedChannels_.size();
    if (!stored) {
        std::fill_n(unstoredTicks_.data(), playedCount, WalkChannelTick{});
        return unstoredTicks_.data();
    }
    walk_.channelTicks.resize(walk_.channelTicks.size() + playedCount);
    return walk_.channelTicks.data() + walk_.channelTicks.size() - playedCount;
}

void Walker::keepTick(bool stored, const WalkTick& tick)
{
    if (stored) {
        walk_.ticks.push_back(tick);
    } else if (!walk_.ticks.empty()) {
        // No grid will hold it: only timed on.
        std::vector<WalkTick>().swap(walk_.ticks);
        std::vector<WalkChannelTick>().swap(walk_.channelTicks);
    }
}

// One channel on one tick: its note (delayed or not) starts, its command's losses are counted
// on the row's first tick, its effects run, and the grids learn the ticks on which a note
// starts or stops or a volume changes.
void Walker::playChannel(int channel, const S3mCell& cell, const RowCommand& command, int tick, const RowTiming& timing,
                         const WalkTick& where, WalkChannelTick& out)
{
    if (tick == command.noteTick && command.notePlays) {
        startNote(channel, cell, command, out);
        if (tick != 0 && out.hasEvent) {
            walk_.noteDelays = true;
            keepTimingTick(tick);
        }
    }
    if (tick == 0 && command.command != 0)
        reportCommandLosses(channel, cell, command, timing, where);
    const bool sounded = channels_[channel].sounding;
    runEffects(channel, command, tick, speed_, out);
    if (sounded && !out.sounding && command.command == letterS) {
        walk_.noteCuts = true;
        keepTimingTick(tick);
    }
    // The player recalls its own memory; the grid writes the info Scream Tracker 3 uses.
    out.retrigger = command.command == letterQ ? command.info : 0;
    out.retriggerRevives = convertNote(cell.note) < noteCount || cell.instrument != 0;
    walk_.usesRetrigger = walk_.usesRetrigger || out.retrigger != 0;
    const bool volumeChanged = out.sounding && out.volume != lastVolume_[channel] && out.retrigger == 0;
    if (volumeChanged && tick != 0) {
        walk_.volumeEffects = true;
        keepVolumeTick(tick);
    } else if (volumeChanged && !out.hasEvent) {
        walk_.volumeEffects = true; // a fine slide on a row's first tick
    }
    lastVolume_[channel] = out.volume;
}

// What the cell's command does that the player cannot, or that only a grid keeps.
void Walker::reportCommandLosses(int channel, const S3mCell& cell, const RowCommand& command, const RowTiming& timing,
                                 const WalkTick& where)
{
    const LostKind kind =
        command.command > 26 ? LostKind{nullptr, nullptr} : lostKindFor(command.command, command.info);
    if (kind.what && !(command.command == letterT && cell.info >= 33))
        lose(kind, channel, where);
    if (command.command > 26)
        lose({"command bytes above Z (not S3M commands)", "play as if the command were not there"}, channel, where);
    noteBakeable(command, speed_, firstRowOfSong_ ? speed_ : timing.previousSpeed, channel, where);
}

void Walker::keepRowLength(int ticks)
{
    walk_.rowGrid = std::gcd(walk_.rowGrid, ticks);
    walk_.timingGrid = std::gcd(walk_.timingGrid, ticks);
    walk_.volumeGrid = std::gcd(walk_.volumeGrid, ticks);
}

void Walker::keepTimingTick(int tick)
{
    walk_.timingGrid = std::gcd(walk_.timingGrid, tick);
    walk_.volumeGrid = std::gcd(walk_.volumeGrid, tick);
}

void Walker::keepVolumeTick(int tick)
{
    walk_.volumeGrid = std::gcd(walk_.volumeGrid, tick);
}

} // namespace

bool fastVolumeSlides(const S3mSong& song)
{
    return (song.songFlags & 64) != 0 || song.trackerVersion == 0x1300;
}

TrackerWalk walkAsTracker(const S3mSong& song, const std::array<bool, s3mChannelCount>& channelPlayed,
                          const PackLimits& limits)
{
    return Walker(song, channelPlayed, limits).run();
}

void reportLost(const std::map<std::string, LostEffect>& lost, Diagnostics& diagnostics)
{
    for (const auto& [key, entry] : lost) {
        const size_t split = key.find('\x1f');
        const std::string what = key.substr(0, split);
        std::string consequence = key.substr(split + 1);
        const std::string patterns = listOfPatterns(entry.patterns);
        const size_t count = entry.countsRows ? size_t(entry.cells) : entry.notes.size();
        const std::string unit = entry.countsRows ? " row" : " note";
        if (count == 1) { // "1 note stays at its ...": the phrases are written for many
            consequence.insert(consequence.find(' '), 1, 's');
            for (size_t at = consequence.find(" their "); at != std::string::npos; at = consequence.find(" their "))
                consequence.replace(at, 7, " its ");
        }
        diagnostics.warn(what + ": " + std::to_string(count) + unit + (count == 1 ? " " : "s ") + consequence + " (" +
                         std::to_string(entry.cells) + " cell" + (entry.cells == 1 ? "" : "s") +
                         " as played, in pattern" + (entry.patterns.size() == 1 ? " " : "s ") + patterns +
                         "; first at order " + std::to_string(entry.firstOrder) + ", pattern " +
                         std::to_string(entry.firstPattern) + ", row " + std::to_string(entry.firstRow) + ", channel " +
                         std::to_string(entry.firstChannel + 1) + ")"); // as trackers number channels
    }
}

} // namespace tinysong::pack

#pragma once

#include "base/Device.h"
#include "base/Instrument.h"
#include "base/ModuleHeader.h"
#include "base/NoteRun.h"
#include "base/PatternCell.h"
#include "base/RampedGain.h"
#include "base/StereoFrame.h"
#include "module/SongData.h"

#include <cstdint>
#include <type_traits>

namespace tinysong {

struct Player;
struct ChannelPeaks;
class NoteCache;

constexpr int32_t chunkFrames = 1024; // the longest stretch mixed at once
constexpr int32_t cutTickNone = 2147483647;
constexpr int32_t tickBeforeFirstRow = 1073741823;

// One voice record. 0..31 are the pattern channels, 32..63 the background channels that carry
// the fading previous voice of pattern channel index - 32. Plain data: a hand-over copies the
// whole record byte for byte, and sets again what belongs to the place rather than the voice
// (bindChannel). The two 1024-frame buffers live apart, in the Player's ChannelScratch, so that
// copying a record (a hand-over, a saved state) does not copy 16 KB of scratch frames.
struct Channel {
    Player* owner;
    Channel* parent; // background channels only
    uint8_t* params; // this channel's block of Player::channelParams
    int32_t index;
    int32_t active;
    int32_t enabled;
    int32_t muted;
    int32_t triggered;
    int32_t shortRamp;
    double basePeriod;
    double frequencyScale;
    StereoFrame clickTail;
    StereoFrame lastOutput;
    int32_t instrumentNumber;
    Instrument* instrument;
    int32_t note;
    int64_t position; // 32.32: frame index in the high half, unsigned fraction in the low half
    double frequency;
    float frequencyRatio;
    double period;
    double step;
    int64_t stepFixed; // 32.32
    int32_t filterClass;
    double volume;
    int32_t lastInfo;
    int32_t retrigCount;
    int32_t cutTick;
    int32_t fadeTicks;
    int32_t pan; // 0 left, 128 centre, 256 right
    int32_t channelVolume;
    StereoFrame gainTarget;
    StereoFrame gain;
    StereoFrame gainStep;
    int32_t gainRampLeft; // frames left in the ramp of gain (both sides) towards gainTarget
    GainRamp channelGain; // its target is the channel gain target, channelVolume / 64
    PatternCell cell;
    NoteRun noteRun; // where the voice stands in what the note cache keeps; written by the mixer
    StereoFrame* mixBuffer; // chunkFrames frames: the channel's output for one chunk
    StereoFrame* voiceScratch; // chunkFrames frames: the voice's raw frames
};

// The Player is split by who writes what. Each part is plain data, so saving, restoring or
// comparing one is a single assignment; the Player derives from all of them, so code that
// reads across parts keeps writing player.tick or player.header.
//
// The song (module/SongData.h) is written by the loader. OutputConstants are fixed by the
// output rate. The sequencer's state is what the sequencer and the command stage move (a walk
// through the song saves and restores exactly this). The channels are the 64 voice records
// with what belongs to them. The mixer's state is the block renderer's. The scratch buffers
// are overwritten by every chunk and carry nothing from one chunk to the next.

// Tables that depend on the output rate alone: set by initPlayer (periodScale by the reset).
struct OutputConstants {
    int32_t outputRate;
    double secondsPerSample;
    double periodScale;
    double semitoneDown[195];
    float clickDecay;
};

struct SequencerState {
    int32_t speed;
    int32_t tempo;
    int32_t samplesPerTick;
    double globalVolume;
    uint8_t globalParams[64]; // written by the global parameter commands, read by devices
    int32_t nextRow;
    int32_t nextOrder;
    int32_t row;
    int32_t order;
    int32_t pattern;
    int32_t tick;
    int32_t rowStarted;
    int32_t firstTick;
    int32_t songEnded;
    int32_t repeatCount;
    int32_t running; // set by the host; while 0 the sequencer does not move
    int32_t orderVisits[orderListSize];
    int32_t rowVisits[patternCount * rowsPerPattern];
};

struct ChannelState {
    Channel channels[channelCount];
    int32_t channelOrder[channelCount];
    uint8_t channelParams[channelCount][64];
};

struct MixerState {
    int32_t framesToNextTick;
    GainRamp masterGain;
    StereoFrame* channelBuffers[patternChannelCount]; // per block, for the master device
};

// What an embedding host sets, never the song; a reset, a seek and a restored snapshot leave it
// alone.
struct HostSettings {
    // Bit i silences pattern channel i (and the fading voice its background channel carries) in
    // the mix, as a mute from the pan table does; the channel still plays on unheard, so
    // unmuting brings it back exactly where continuous playback has it.
    uint32_t hostMutedChannels;
    // Where the renderer measures each block's channel levels; null (the default) measures
    // nothing. Owned by the host that sets it.
    ChannelPeaks* channelPeaks;
    // Where the mixer keeps and finds resampled notes; null (the default) computes every frame.
    // Owned by the host that sets it; it changes how fast the song renders, never its output.
    NoteCache* noteCache;
};

struct ChannelScratch {
    alignas(16) StereoFrame mixBuffers[channelCount][chunkFrames];
    alignas(16) StereoFrame voiceScratchBuffers[channelCount][chunkFrames];
};

// The whole replay state. The program has one per song; it is plain data, value-initialised
// whole by initPlayer.
struct Player : SongData, OutputConstants, SequencerState, ChannelState, MixerState, HostSettings, ChannelScratch {
    SongData& song() { return *this; }
    const SongData& song() const { return *this; }
    SequencerState& sequencer() { return *this; }
    const SequencerState& sequencer() const { return *this; }
    ChannelState& channelState() { return *this; }
    const ChannelState& channelState() const { return *this; }
    MixerState& mixer() { return *this; }
    const MixerState& mixer() const { return *this; }
};

// Saved, restored and compared as bytes.
static_assert(std::is_trivially_copyable_v<SongData> && std::is_trivially_copyable_v<SequencerState> &&
              std::is_trivially_copyable_v<ChannelState> && std::is_trivially_copyable_v<MixerState> &&
              std::is_trivially_copyable_v<Player>);

// Clears the Player, fills its constant tables, gives it an empty master device and resets it
// once. The filter bank is the loaded song's business (prepareFilterBankForSong).
void initPlayer(Player& player);

// Puts channels, speed, tempo, channel order and the sequencer at the start of the loaded song
// and resets every device instance.
void resetPlayer(Player& player);

// The loaded song at its first frame, as a fresh load and reset leave it whatever was played
// before: resetPlayer, then what it leaves alone (the channels' parameter blocks, the renderer's
// tick counter, the master gain) cleared, running, playing repeatCount more passes (-1: for
// ever).
void restartSong(Player& player, int32_t repeatCount);

// samplesPerTick from tempo (raised to 32 first).
void updateSamplesPerTick(Player& player);

// The length of a tick in output frames at a tempo (33..255), in whole frames: what
// updateSamplesPerTick sets, for tools that lay out time without a Player.
constexpr int32_t samplesPerTickAt(int32_t outputRate, int32_t tempo)
{
    return (outputRate * 640) / (tempo * 256);
}

// Ties channel record `index` to its place: owner, parameter block, scratch buffers and
// number. A reset and a hand-over both copy a record onto another place and then call this.
void bindChannel(Player& player, Channel& channel, int index);

} // namespace tinysong

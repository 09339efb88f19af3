#pragma once

#include "base/Device.h"
#include "base/RampedGain.h"
#include "base/StereoFrame.h"
#include "base/Instrument.h"
#include "base/ModuleHeader.h"
#include "base/PatternCell.h"

#include <cstdint>

namespace tinysong {

struct Player;

constexpr int32_t chunkFrames = 1024; // the longest stretch mixed at once
constexpr int32_t cutTickNone = 2147483647;
constexpr int32_t tickBeforeFirstRow = 1073741823;

// One voice record. 0..31 are the pattern channels, 32..63 the background channels that carry
// the fading previous voice of pattern channel index - 32. Plain data: a hand-over copies the
// whole record byte for byte.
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
    int32_t gainRampLeft;
    float channelGainTarget;
    ChannelGain channelGain;
    PatternCell cell;
    alignas(16) StereoFrame mixBuffer[chunkFrames];
    alignas(16) StereoFrame voiceScratch[chunkFrames];
};

// The whole replay state. There is one per process in the program; it is plain data, cleared
// to zero by initPlayer.
struct Player {
    ModuleHeader header;
    int32_t customModule;
    PatternCell patterns[patternCount * rowsPerPattern * patternChannelCount];
    uint8_t orders[orderListSize];
    Instrument instruments[instrumentSlotCount];
    uint8_t channelPan[patternChannelCount];
    uint8_t globalParams[64];
    uint8_t channelParams[channelCount][64];
    Channel channels[channelCount];
    int32_t channelOrder[channelCount];
    int32_t outputRate;
    double secondsPerSample;
    int32_t samplesPerTick;
    int32_t framesToNextTick; // owned by the block renderer
    double periodScale;
    double semitoneDown[195];
    float clickDecay;
    int32_t speed;
    int32_t tempo;
    double globalVolume;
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
    int32_t orderVisits[orderListSize];
    int32_t rowVisits[patternCount * rowsPerPattern];
    GainRamp masterGain;
    int32_t running;
    DeviceInstance* masterDevice;
    StereoFrame* channelBuffers[patternChannelCount];
};

// Prepares the filter bank (its classes are built by resetPlayer once a song is loaded),
// clears the Player, fills its constant tables, gives it an empty master device and resets it
// once.
void initPlayer(Player& player);

// Puts channels, speed, tempo, channel order and the sequencer at the start of the loaded song,
// resets every device instance and builds the filter-bank classes the song can reach.
void resetPlayer(Player& player);

// Sets every cell of the pattern area to the empty cell.
void clearPatterns(Player& player);

// samplesPerTick from tempo (raised to 32 first).
void updateSamplesPerTick(Player& player);

// The length of a tick in output frames at a tempo (33..255), in whole frames: what
// updateSamplesPerTick sets, for tools that lay out time without a Player.
constexpr int32_t samplesPerTickAt(int32_t outputRate, int32_t tempo) { return (outputRate * 640) / (tempo * 256); }

// The pan law of the reset: from the pan table when the module has one and the byte carries a
// position, else left, right or centre from the channel setting.
int32_t initialPan(const Player& player, int channel);
bool channelEnabled(const Player& player, int channel);
bool channelMuted(const Player& player, int channel);

} // namespace tinysong

#pragma once

#include "mix/StereoFrame.h"

#include <cstdint>

namespace tinysong {

struct Player;
struct Channel;

// A device's working block: a header the host writes before every entry call, then the
// device's own state bytes. Blocks lie back to back in DeviceInstance::state; the state is
// plain bytes so that a voice can be handed to a background channel by a byte copy.
struct VoiceBlock {
    Player* player;
    Channel* channel; // null in the shared block

    uint8_t* stateBytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

constexpr int32_t voiceBlockHeaderSize = int32_t(sizeof(VoiceBlock));

// The eleven optional entry points of a device, in their fixed order. A null entry is never
// called. Every entry receives the block it runs on.
struct DeviceEntries {
    void (*init)(VoiceBlock* block, int32_t outputRate, int32_t outputRateAgain);
    void (*reservedGlobalEntry)(VoiceBlock* block);
    void (*reset)(VoiceBlock* block);
    void (*voiceInit)(VoiceBlock* block, int32_t voice);
    void (*reservedVoiceEntry)(VoiceBlock* block);
    void (*voiceReset)(VoiceBlock* block);
    void (*noteOn)(VoiceBlock* block, int32_t note);
    void (*noteRelease)(VoiceBlock* block);
    int32_t (*renderVoice)(VoiceBlock* block, StereoFrame* frames, int32_t count, float frequencyRatio);
    int32_t (*generate)(VoiceBlock* block, StereoFrame* frames);
    void (*process)(VoiceBlock* block, StereoFrame* output, StereoFrame* const* channelBuffers, int32_t count);
};

struct DeviceDescriptor {
    int32_t stateSize;
    DeviceEntries entries;
};

// Binds a descriptor to a slot: the master slot 0 or an instrument slot 1..99.
struct DeviceInstance {
    int32_t polyphonic;
    int32_t voiceCount;
    uint8_t* paramBytes;
    int32_t paramCapacity;
    int32_t paramSize;
    Player* player; // null: never created
    uint8_t* state;
    int32_t stateSize;
    int32_t stride;
    DeviceEntries entries;

    VoiceBlock* block(int32_t index) { return reinterpret_cast<VoiceBlock*>(state + int64_t(index) * stride); }
    VoiceBlock* sharedBlock() { return block(voiceCount - 1); }
};

constexpr int32_t polyphonicVoiceCount = 65; // 64 channel voices, then the shared block

// Chooses the descriptor for deviceSlot and writes its stateSize and entries into the instance.
void installDevice(Player& player, DeviceInstance& instance, int deviceSlot);

// Creates the instance read from a device chunk: allocates its voice blocks, installs the
// device of deviceSlot and calls init (and voiceInit for a polyphonic instance).
void createDevice(Player& player, DeviceInstance& instance, int deviceSlot);

// Zeroes the voice blocks and calls reset (and voiceReset). A null or never-created instance
// is passed over.
void resetDevice(Player& player, DeviceInstance* instance);

// The output rate of the Player a block belongs to.
int32_t blockOutputRate(const VoiceBlock* block);

} // namespace tinysong

#pragma once

#include "base/StateCopy.h"
#include "base/StereoFrame.h"

#include <cstdint>

// The contract between the player and its devices. A device is a table of optional entry
// points (DeviceDescriptor) chosen by slot number (installDevice, see replay/DeviceSlots.h); a
// DeviceInstance binds it to the master slot 0 or an instrument slot 1..99 and owns its
// VoiceBlocks. The host writes a block's header immediately before every entry call and makes
// the call in the device floating-point mode (DeviceFloatingPointMode). Everything runs on the
// player's one thread.
//
//   createDevice(player, instance, slot);   // the loader, after reading a device chunk
//   resetDevice(player, &instance);         // every player reset: zero the blocks, then reset
//   instance.entries.process(instance.sharedBlock(), out, channelBuffers, n); // header first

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

// Copies a device's changing state for a seek snapshot (see StateCopy), called on the shared
// block with its header written. Optional: without it the host copies the instance's voice
// blocks byte for byte; a device that keeps state outside its blocks, or whose blocks are
// mostly lines that only partly matter at any moment, names what matters here instead.
using DeviceStateCopyEntry = void (*)(VoiceBlock* block, StateCopy& copy);

struct DeviceDescriptor {
    int32_t stateSize;
    DeviceEntries entries;
    DeviceStateCopyEntry copyState;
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
    DeviceStateCopyEntry copyState;

    VoiceBlock* block(int32_t index) { return reinterpret_cast<VoiceBlock*>(state + int64_t(index) * stride); }
    VoiceBlock* sharedBlock() { return block(voiceCount - 1); }
};

constexpr int32_t polyphonicVoiceCount = 65; // 64 channel voices, then the shared block

// The output rate of the Player a block belongs to. Only valid during an entry call, while the
// block's header is written. The host provides it (replay/DeviceHost.cpp).
int32_t blockOutputRate(const VoiceBlock* block);

} // namespace tinysong

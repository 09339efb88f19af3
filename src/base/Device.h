#pragma once

#include "base/SongParts.h"
#include "base/StateCopy.h"
#include "base/StereoFrame.h"

#include <cstdint>

// The contract between the player and its devices. A device is a table of optional entry
// points (DeviceDescriptor) chosen by slot number (the table in devices/DeviceSlots.h, looked
// up by installDevice in replay/DeviceHost.h); a
// DeviceInstance binds it to the master slot 0 or an instrument slot 1..99 and owns its
// VoiceBlocks. The host writes a block's header immediately before every entry call and makes
// the call in the device floating-point mode (DeviceFloatingPointMode). Everything runs on the
// player's one thread.
//
//   song.createDevice(*song.deviceOwner, instance, slot);  // the loader, after reading a device chunk
//   resetDevice(player, &instance);           // every player reset: zero the blocks (unless the device resets them whole), then reset
//   if (VoiceBlock* shared = instance.enterSharedBlock())   // writes the header
//       instance.entries.process(shared, out, channelBuffers, n);

namespace tinysong {

struct Player;
struct Channel;
struct SongData;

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
    // Nonzero: the reset entry itself brings the whole state back to what a new instance has
    // after its first reset, so the host does not zero the blocks first. For a large state
    // that a reset only partly needs (the master effects' ~18 MB, sized for the longest
    // settings), zeroing it all would commit and write every page of it on every reset.
    int32_t resetsWholeState;
};

// Binds a descriptor to a slot: the master slot 0 or an instrument slot 1..99.
struct DeviceInstance {
    int32_t polyphonic;
    int32_t voiceCount;
    uint8_t* paramBytes;
    int32_t paramCapacity;
    int32_t paramSize;
    Player* player; // the Player that created it, which block headers carry; null: never created
    uint8_t* state;
    int32_t stateSize;
    int32_t stride;
    DeviceEntries entries;
    DeviceStateCopyEntry copyState;
    int32_t resetsWholeState; // from the descriptor

    VoiceBlock* block(int32_t index) { return reinterpret_cast<VoiceBlock*>(state + int64_t(index) * stride); }
    VoiceBlock* sharedBlock() { return block(voiceCount - 1); }

    // Whether block `index` exists and can hold its header: a descriptor's stateSize may be
    // negative, which leaves no blocks (stride 0 or less, no state) or blocks too short for
    // the header.
    bool hasBlock(int32_t index) const
    {
        return state != nullptr && stride >= voiceBlockHeaderSize && index >= 0 && index < voiceCount;
    }
    // Only a polyphonic instance has a block per channel; the last block is the shared one,
    // which a channel never reaches.
    bool hasVoiceBlock(int32_t voice) const { return hasBlock(voice) && voice < voiceCount - 1; }
    bool hasSharedBlock() const { return hasBlock(voiceCount - 1); }

    // The block an entry call runs on, with its header written: the instance's Player and the
    // voice's Channel (null for the shared block). Every call site goes through these two, right
    // before its call. Null when the block does not exist; then nothing may be called.
    VoiceBlock* enterSharedBlock() { return enterBlock(voiceCount - 1, nullptr); }
    VoiceBlock* enterVoiceBlock(int32_t voice, Channel* channel)
    {
        return hasVoiceBlock(voice) ? enterBlock(voice, channel) : nullptr;
    }

private:
    VoiceBlock* enterBlock(int32_t index, Channel* channel)
    {
        if (!hasBlock(index))
            return nullptr;
        VoiceBlock* entered = block(index);
        entered->player = player;
        entered->channel = channel;
        return entered;
    }
};

constexpr int32_t polyphonicVoiceCount = 65; // 64 channel voices, then the shared block

// Creates the instance of a device chunk that the loader has read (polyphonic and the parameter
// bytes filled in) for deviceSlot: 0 the master device, else the instrument number, on behalf of
// the Player that owns the song. The Player provides it in SongData::createDevice with itself
// as SongData::deviceOwner (replay/DeviceHost.h), so that the loader needs nothing above it.
// Throws std::bad_alloc when memory runs out.
using DeviceCreator = void (*)(Player& owner, DeviceInstance& instance, int deviceSlot);

// The slots that have a device, and the part of the player each one is (base/SongParts.h).
constexpr int masterDeviceSlot = 0;
constexpr int padDeviceSlot = 12;
constexpr uint32_t deviceSlotPart(int deviceSlot)
{
    return deviceSlot == masterDeviceSlot ? uint32_t(partMasterEffects)
           : deviceSlot == padDeviceSlot  ? uint32_t(partPad)
                                          : 0u;
}

// The output rate of the Player a block belongs to. Only valid during an entry call, while the
// block's header is written. The host provides it (replay/DeviceHost.cpp).
int32_t blockOutputRate(const VoiceBlock* block);

} // namespace tinysong

/*
 * Creates and resets the device instances bound to a Player's slots. createDevice drops any
 * earlier state and installs the slot's device. It then allocates one zeroed block per voice and
 * calls init on the shared block and voiceInit on each channel block. resetDevice zeroes those
 * blocks again and calls reset and voiceReset in the same order.
 */
#include "devices/Device.h"

#include "devices/FloatingPointMode.h"
#include "replay/Player.h"

#include <cstdlib>
#include <cstring>

namespace tinysong {

void installDevice(Player& player, DeviceInstance& instance, int deviceSlot)
{
    (void)player;
    (void)instance;
    (void)deviceSlot;
}

void createDevice(Player& player, DeviceInstance& instance, int deviceSlot)
{
    // A polyphonic instance gets 65 blocks: the 64 channel voices, then the shared block that
    // sharedBlock() takes as the last. A single-voice instance's only block is its shared block.
    instance.voiceCount = instance.polyphonic ? polyphonicVoiceCount : 1;
    instance.player = nullptr;
    // Frees the blocks of an earlier creation, so creating the same instance again does not leak
    // them.
    if (instance.state != nullptr) {
        std::free(instance.state);
        instance.state = nullptr;
    }
    instance.player = &player;
    instance.stateSize = 0;
    instance.entries = DeviceEntries{};
    installDevice(player, instance, deviceSlot);

    // Each block is the header plus the device's state bytes. For example, with a 16-byte header
    // and a stateSize of 200, the stride is 216 and a polyphonic instance takes 65 × 216 = 14040
    // bytes.
    instance.stride = instance.stateSize + voiceBlockHeaderSize;
    if (instance.stride > 0)
        instance.state = static_cast<uint8_t*>(std::calloc(size_t(instance.voiceCount), size_t(instance.stride)));

    if (instance.entries.init != nullptr) {
        VoiceBlock* shared = instance.sharedBlock();
        shared->player = &player;
        shared->channel = nullptr;
        // The mode object is scoped to cover just the entry call.
        DeviceFloatingPointMode mode;
        instance.entries.init(shared, player.outputRate, player.outputRate);
    }
    if (instance.polyphonic && instance.entries.voiceInit != nullptr && instance.state != nullptr) {
        // Block v is bound to channel v.
        for (int32_t v = 0; v < channelCount; ++v) {
            VoiceBlock* block = instance.block(v);
            block->player = &player;
            block->channel = &player.channels[v];
            DeviceFloatingPointMode mode;
            instance.entries.voiceInit(block, v);
        }
    }
}

void resetDevice(Player& player, DeviceInstance* instance)
{
    // An instance whose player was never set was never created, so there is nothing to reset.
    if (instance == nullptr || instance->player == nullptr)
        return;
    // Zeroing first gives reset the same all-zero blocks that a new creation starts from.
    if (instance->state != nullptr && instance->stride >= 1)
        std::memset(instance->state, 0, size_t(instance->voiceCount) * size_t(instance->stride));
    if (instance->entries.reset != nullptr) {
        VoiceBlock* shared = instance->sharedBlock();
        shared->player = &player;
        shared->channel = nullptr;
        DeviceFloatingPointMode mode;
        instance->entries.reset(shared);
    }
    if (instance->polyphonic && instance->entries.voiceReset != nullptr && instance->state != nullptr
        && instance->stride > 0) {
        for (int32_t v = 0; v < channelCount; ++v) {
            VoiceBlock* block = instance->block(v);
            block->player = &player;
            block->channel = &player.channels[v];
            DeviceFloatingPointMode mode;
            instance->entries.voiceReset(block);
        }
    }
}

int32_t blockOutputRate(const VoiceBlock* block)
{
    return block->player->outputRate;
}

} // namespace tinysong

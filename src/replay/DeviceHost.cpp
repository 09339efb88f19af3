/*
 * Builds, resets and snapshots a device instance for the player. createDevice clears the instance,
 * asks installDevice for the slot's descriptor, sizes the voice blocks from its stateSize and then
 * calls the device's init entries. resetDevice and copyDeviceState act only on an instance whose
 * player pointer createDevice has set. A file-local lookup pointer picks the descriptor, and a
 * test can swap it.
 */
#include "replay/DeviceHost.h"

#include "base/FloatingPointMode.h"
#include "base/OutOfMemory.h"
#include "devices/DeviceSlots.h"
#include "replay/Player.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tinysong {

namespace {

// Read by installDevice on every create; replaceDeviceDescriptorLookup swaps it.
DeviceDescriptorLookup currentLookup = builtInDeviceDescriptor;

// Zeroed voice blocks. There is no way to play on without the device's state, so a failure
// raises std::bad_alloc, which ends the load as out of memory.
uint8_t* allocateZeroedBlocks(int32_t voiceCount, int32_t stride)
{
    // calloc zeroes the blocks, so the device's init sees a cleared state.
    void* blocks = std::calloc(size_t(voiceCount), size_t(stride));
    if (blocks == nullptr)
        failOutOfMemory();
    return static_cast<uint8_t*>(blocks);
}

} // namespace

void createDevice(Player& player, DeviceInstance& instance, int deviceSlot)
{
    // A non-polyphonic instance has one voice block, used as the shared block.
    instance.voiceCount = instance.polyphonic ? polyphonicVoiceCount : 1;
    instance.player = nullptr;
    if (instance.state != nullptr) {
        std::free(instance.state);
        instance.state = nullptr;
    }
    instance.player = &player;
    instance.stateSize = 0;
    // These fields are cleared before installDevice, so a slot with no descriptor keeps stateSize
    // 0 and null entries.
    instance.entries = DeviceEntries{};
    instance.copyState = nullptr;
    instance.resetsWholeState = 0;
    installDevice(player, instance, deviceSlot);

    // Each voice block is its header followed by the device state. With stateSize 0, the stride is
    // just the header size.
    instance.stride = instance.stateSize + voiceBlockHeaderSize;
    // The blocks exist before init runs, because init writes into the shared block.
    if (instance.stride > 0)
        instance.state = allocateZeroedBlocks(instance.voiceCount, instance.stride);

    if (instance.entries.init != nullptr) {
        if (VoiceBlock* shared = instance.enterSharedBlock()) {
            // The floating-point mode guard lives only for the length of the device call.
            DeviceFloatingPointMode mode;
            // The output rate is passed twice; devices may read either.
            instance.entries.init(shared, player.outputRate, player.outputRate);
        }
    }
    if (instance.polyphonic && instance.entries.voiceInit != nullptr) {
        // This loops over every channel, not over voiceCount. A channel whose block cannot be
        // entered is skipped.
        for (int32_t v = 0; v < channelCount; ++v) {
            if (VoiceBlock* block = instance.enterVoiceBlock(v, &player.channels[v])) {
                DeviceFloatingPointMode mode;
                instance.entries.voiceInit(block, v);
            }
        }
    }
}

void resetDevice(Player& player, DeviceInstance* instance)
{
    if (instance == nullptr || instance->player == nullptr)
        return;
    // The whole voiceCount × stride area is cleared, unless the device says its reset entry
    // rebuilds all of it.
    if (instance->state != nullptr && instance->stride >= 1 && instance->resetsWholeState == 0)
        std::memset(instance->state, 0, size_t(instance->voiceCount) * size_t(instance->stride));
    if (instance->entries.reset != nullptr) {
        if (VoiceBlock* shared = instance->enterSharedBlock()) {
            DeviceFloatingPointMode mode;
            instance->entries.reset(shared);
        }
    }
    if (instance->polyphonic && instance->entries.voiceReset != nullptr) {
        for (int32_t v = 0; v < channelCount; ++v) {
            if (VoiceBlock* block = instance->enterVoiceBlock(v, &player.channels[v])) {
                DeviceFloatingPointMode mode;
                instance->entries.voiceReset(block);
            }
        }
    }
}

void copyDeviceState(DeviceInstance* instance, StateCopy& copy)
{
    if (instance == nullptr || instance->player == nullptr)
        return;
    // A device's own copyState wins, even when the shared block cannot be entered; the byte copy
    // is then skipped.
    if (instance->copyState != nullptr) {
        if (VoiceBlock* shared = instance->enterSharedBlock())
            instance->copyState(shared, copy);
        return;
    }
    // Without a copyState entry, every block is copied as raw bytes, headers included.
    if (instance->state != nullptr && instance->stride >= 1)
        copy.bytes(instance->state, size_t(instance->voiceCount) * size_t(instance->stride));
}

int32_t blockOutputRate(const VoiceBlock* block)
{
    // The block's header must already hold the player, which entering the block writes.
    return block->player->outputRate;
}

DeviceDescriptorLookup replaceDeviceDescriptorLookup(DeviceDescriptorLookup lookup)
{
    const DeviceDescriptorLookup previous = currentLookup;
    // Passing nullptr restores the built-in lookup, so currentLookup is never null.
    currentLookup = lookup != nullptr ? lookup : builtInDeviceDescriptor;
    return previous;
}

void installDevice(Player& player, DeviceInstance& instance, int deviceSlot)
{
    (void)player;
    // This also takes resetsWholeState, which resetDevice checks before it clears the blocks.
    const DeviceDescriptor* descriptor = currentLookup(deviceSlot);
    if (descriptor == nullptr)
        return;
    instance.stateSize = descriptor->stateSize;
    instance.entries = descriptor->entries;
    instance.copyState = descriptor->copyState;
    instance.resetsWholeState = descriptor->resetsWholeState;
}

} // namespace tinysong

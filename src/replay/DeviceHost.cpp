#include "replay/DeviceHost.h"
#include "base/Device.h"
#include "base/OutOfMemory.h"

#include "base/FloatingPointMode.h"
#include "replay/Player.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tinysong {

namespace {

// Zeroed voice blocks. There is no way to play on without the device's state, so a failure
// raises std::bad_alloc, which ends the load as out of memory.
uint8_t* allocateZeroedBlocks(int32_t voiceCount, int32_t stride)
{
    void* blocks = std::calloc(size_t(voiceCount), size_t(stride));
    if (blocks == nullptr)
        failOutOfMemory();
    return static_cast<uint8_t*>(blocks);
}

// Writes the header of the shared block before a global entry runs. False when the instance
// has no blocks at all (a descriptor with a negative stateSize), so there is no header to
// write and the entry cannot be called.
bool prepareSharedBlock(Player& player, DeviceInstance& instance)
{
    if (instance.state == nullptr)
        return false;
    VoiceBlock* shared = instance.sharedBlock();
    shared->player = &player;
    shared->channel = nullptr;
    return true;
}

VoiceBlock* prepareVoiceBlock(Player& player, DeviceInstance& instance, int32_t voice)
{
    VoiceBlock* block = instance.block(voice);
    block->player = &player;
    block->channel = &player.channels[voice];
    return block;
}

} // namespace

void createDevice(Player& player, DeviceInstance& instance, int deviceSlot)
{
    instance.voiceCount = instance.polyphonic ? polyphonicVoiceCount : 1;
    instance.player = nullptr;
    if (instance.state != nullptr) {
        std::free(instance.state);
        instance.state = nullptr;
    }
    instance.player = &player;
    instance.stateSize = 0;
    instance.entries = DeviceEntries{};
    instance.copyState = nullptr;
    installDevice(player, instance, deviceSlot);

    instance.stride = instance.stateSize + voiceBlockHeaderSize;
    if (instance.stride > 0)
        instance.state = allocateZeroedBlocks(instance.voiceCount, instance.stride);

    if (instance.entries.init != nullptr && prepareSharedBlock(player, instance)) {
        DeviceFloatingPointMode mode;
        // The output rate is passed twice; devices may read either.
        instance.entries.init(instance.sharedBlock(), player.outputRate, player.outputRate);
    }
    if (instance.polyphonic && instance.entries.voiceInit != nullptr && instance.state != nullptr) {
        for (int32_t v = 0; v < channelCount; ++v) {
            VoiceBlock* block = prepareVoiceBlock(player, instance, v);
            DeviceFloatingPointMode mode;
            instance.entries.voiceInit(block, v);
        }
    }
}

void resetDevice(Player& player, DeviceInstance* instance)
{
    if (instance == nullptr || instance->player == nullptr)
        return;
    if (instance->state != nullptr && instance->stride >= 1)
        std::memset(instance->state, 0, size_t(instance->voiceCount) * size_t(instance->stride));
    if (instance->entries.reset != nullptr && prepareSharedBlock(player, *instance)) {
        DeviceFloatingPointMode mode;
        instance->entries.reset(instance->sharedBlock());
    }
    if (instance->polyphonic && instance->entries.voiceReset != nullptr && instance->state != nullptr
        && instance->stride > 0) {
        for (int32_t v = 0; v < channelCount; ++v) {
            VoiceBlock* block = prepareVoiceBlock(player, *instance, v);
            DeviceFloatingPointMode mode;
            instance->entries.voiceReset(block);
        }
    }
}

void copyDeviceState(Player& player, DeviceInstance* instance, StateCopy& copy)
{
    if (instance == nullptr || instance->player == nullptr)
        return;
    if (instance->copyState != nullptr) {
        if (prepareSharedBlock(player, *instance))
            instance->copyState(instance->sharedBlock(), copy);
        return;
    }
    if (instance->state != nullptr && instance->stride >= 1)
        copy.bytes(instance->state, size_t(instance->voiceCount) * size_t(instance->stride));
}

int32_t blockOutputRate(const VoiceBlock* block)
{
    return block->player->outputRate;
}

} // namespace tinysong

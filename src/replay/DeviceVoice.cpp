/*
 * Routes note events to the device behind a channel's instrument. noteOn goes to any instrument's
 * device, while release and voice copy go only to device-type instruments. Every call enters the
 * channel's voice block before touching it.
 */
#include "replay/DeviceVoice.h"

#include "base/Device.h"
#include "replay/Player.h"

#include <cstring>

namespace tinysong {

namespace {

DeviceInstance* channelDevice(const Channel& channel)
{
    // This does not check the instrument type, so any instrument with a device gets noteOn.
    return channel.instrument != nullptr ? channel.instrument->device : nullptr;
}

DeviceInstance* deviceInstrumentOf(const Channel& channel)
{
    // Other instrument types return nullptr even when they have a device.
    if (channel.instrument == nullptr || channel.instrument->header.type() != instrumentDevice)
        return nullptr;
    return channel.instrument->device;
}

} // namespace

void sendNoteOn(Channel& channel)
{
    DeviceInstance* device = channelDevice(channel);
    if (device == nullptr || device->entries.noteOn == nullptr)
        return;
    if (VoiceBlock* block = device->enterVoiceBlock(channel.index, &channel))
        device->entries.noteOn(block, channel.note);
}

void sendNoteRelease(Channel& channel)
{
    DeviceInstance* device = deviceInstrumentOf(channel);
    if (device == nullptr || device->entries.noteRelease == nullptr)
        return;
    if (VoiceBlock* block = device->enterVoiceBlock(channel.index, &channel))
        device->entries.noteRelease(block);
}

void copyDeviceVoice(const Channel& from, int toIndex)
{
    DeviceInstance* device = deviceInstrumentOf(from);
    if (device == nullptr || !device->hasVoiceBlock(from.index) || !device->hasVoiceBlock(toIndex))
        return;
    // This copies a whole stride of bytes, header included, so the target block holds the source's
    // header until it is entered again.
    std::memcpy(device->block(toIndex), device->block(from.index), size_t(device->stride));
}

} // namespace tinysong

/*
 * Maps slot numbers to the devices built into the program. It also keeps a replaceable lookup, and
 * installDevice copies the chosen descriptor's size and entries into an instance.
 */
#include "replay/DeviceSlots.h"

#include "devices/MasterEffects.h"
#include "devices/PadGenerator.h"

namespace tinysong {

namespace {

// Slot numbers are matched exactly; any other number falls to the default case and gets no device.
constexpr int masterSlot = 0;
constexpr int padGeneratorSlot = 12;

DeviceDescriptorLookup currentLookup = builtInDeviceDescriptor;

} // namespace

const DeviceDescriptor* builtInDeviceDescriptor(int deviceSlot)
{
    // The instrument type is not looked at: whatever chunk is read for slot 12 gets the pad.
    switch (deviceSlot) {
    case masterSlot:
        return &masterEffectsDescriptor();
    case padGeneratorSlot:
        return &padGeneratorDescriptor();
    default:
        return nullptr;
    }
}

DeviceDescriptorLookup replaceDeviceDescriptorLookup(DeviceDescriptorLookup lookup)
{
    const DeviceDescriptorLookup previous = currentLookup;
    currentLookup = lookup != nullptr ? lookup : builtInDeviceDescriptor;
    return previous;
}

// This copies stateSize, entries and copyState, and leaves resetsWholeState as it is.
void installDevice(Player& player, DeviceInstance& instance, int deviceSlot)
{
    (void)player;
    const DeviceDescriptor* descriptor = currentLookup(deviceSlot);
    if (descriptor == nullptr)
        return;
    instance.stateSize = descriptor->stateSize;
    instance.entries = descriptor->entries;
    instance.copyState = descriptor->copyState;
}

} // namespace tinysong

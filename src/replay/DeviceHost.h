#pragma once

#include "base/Device.h"

// The host's side of the device contract: creating an instance from a device chunk, resetting
// it with the player, and choosing a slot's descriptor.

namespace tinysong {

// Chooses the descriptor for deviceSlot and writes its stateSize and entries into the instance;
// a slot without a device leaves both untouched.
void installDevice(Player& player, DeviceInstance& instance, int deviceSlot);

// Creates the instance read from a device chunk: allocates its voice blocks, installs the
// device of deviceSlot and calls init (and voiceInit for a polyphonic instance). Throws
// std::bad_alloc when the voice blocks cannot be allocated. The song's DeviceCreator: initPlayer
// puts it into SongData::createDevice.
void createDevice(Player& player, DeviceInstance& instance, int deviceSlot);

// Zeroes the voice blocks (unless the device resets its whole state itself) and calls reset
// (and voiceReset). A null or never-created instance is passed over.
void resetDevice(Player& player, DeviceInstance* instance);

// Measures, saves or restores the instance's changing state (see StateCopy): through the
// device's copyState entry when it has one, else the voice blocks byte for byte. A null or
// never-created instance has none.
void copyDeviceState(DeviceInstance* instance, StateCopy& copy);

// The lookup installDevice uses; builtInDeviceDescriptor unless replaced.
using DeviceDescriptorLookup = const DeviceDescriptor* (*)(int deviceSlot);

// Lets a test drive the host's calling protocol with a device of its own. Returns the lookup
// it replaces; pass nullptr to go back to the built-in one.
DeviceDescriptorLookup replaceDeviceDescriptorLookup(DeviceDescriptorLookup lookup);

} // namespace tinysong

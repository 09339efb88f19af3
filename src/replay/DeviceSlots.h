#pragma once

#include "replay/DeviceHost.h"

namespace tinysong {

// Which device sits in which slot. The device code is part of the program and is chosen by
// the slot number alone: slot 0 is the master effects device, instrument slot 12 the pad
// generator, and every other slot has no device (null: all entries null, stateSize 0).
const DeviceDescriptor* builtInDeviceDescriptor(int deviceSlot);

// The lookup installDevice uses; builtInDeviceDescriptor unless replaced.
using DeviceDescriptorLookup = const DeviceDescriptor* (*)(int deviceSlot);

// Lets a test drive the host's calling protocol with a device of its own. Returns the lookup
// it replaces; pass nullptr to go back to the built-in one.
DeviceDescriptorLookup replaceDeviceDescriptorLookup(DeviceDescriptorLookup lookup);

} // namespace tinysong

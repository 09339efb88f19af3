#pragma once

#include "base/Device.h"

namespace tinysong {

// Which device sits in which slot. The device code is part of the program and is chosen by
// the slot number alone: slot 0 is the master effects device, instrument slot 12 the pad
// generator, and every other slot has no device (null: all entries null, stateSize 0). A build
// without a device's part has none there either. The host looks slots up through it
// (replay/DeviceHost.h).
const DeviceDescriptor* builtInDeviceDescriptor(int deviceSlot);

} // namespace tinysong

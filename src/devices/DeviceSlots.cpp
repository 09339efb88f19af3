#include "devices/DeviceSlots.h"

#include "devices/MasterEffects.h"
#include "devices/PadGenerator.h"

namespace tinysong {

const DeviceDescriptor* builtInDeviceDescriptor(int deviceSlot)
{
    // The instrument type is not looked at: whatever chunk is read for slot 12 gets the pad. A
    // build without a device's part has no code for it (the loader refuses the songs that need it).
    switch (deviceSlot) {
    case masterDeviceSlot:
        return builtWith(partMasterEffects) ? &masterEffectsDescriptor() : nullptr;
    case padDeviceSlot:
        return builtWith(partPad) ? &padGeneratorDescriptor() : nullptr;
    default:
        return nullptr;
    }
}

} // namespace tinysong

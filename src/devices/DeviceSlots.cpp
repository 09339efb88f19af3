#include "base/Device.h"

#include "devices/MasterEffects.h"
#include "devices/PadGenerator.h"

namespace tinysong {

namespace {

constexpr int masterSlot = 0;
constexpr int padGeneratorSlot = 12;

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

} // namespace tinysong

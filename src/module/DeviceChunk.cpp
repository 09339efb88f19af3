#include "module/DeviceChunk.h"
#include "base/OutOfMemory.h"

#include "module/LoadBudget.h"
#include "module/ModuleReader.h"
#include "module/SongData.h"

#include <cstdlib>
#include <new>

namespace tinysong {

void releaseDeviceInstance(DeviceInstance* instance)
{
    if (instance == nullptr)
        return;
    std::free(instance->paramBytes);
    std::free(instance->state);
    delete instance;
}

bool readDeviceChunk(ModuleReader& reader, SongData& song, DeviceInstance*& target, int32_t polyphonic, int deviceSlot,
                     LoadBudget& budget)
{
    // Nothing refers to the replaced instance any more (a second "CODE" chunk, or the empty
    // master instance of a fresh song), so it is released rather than leaked on every load.
    releaseDeviceInstance(target);
    DeviceInstance* instance = new DeviceInstance{};
    target = instance;
    instance->polyphonic = polyphonic;

    int32_t skip;
    if (!reader.readI32(skip) || !reader.readI32(instance->paramSize))
        return false;
    if (skip > 0)
        reader.position += skip;
    instance->paramCapacity = instance->paramSize;
    if (instance->paramSize > 0) {
        // Checked before allocating, so a forged size cannot ask for more than the image holds.
        // Many slots may point at one large chunk, so the image's size alone bounds nothing.
        if (reader.remaining() < instance->paramSize || !budget.chargeMemory(instance->paramSize))
            return false;
        instance->paramBytes = static_cast<uint8_t*>(std::malloc(size_t(instance->paramSize)));
        if (instance->paramBytes == nullptr)
            failOutOfMemory();
        reader.read(instance->paramBytes, instance->paramSize);
    }
    usePart(song, deviceSlotPart(deviceSlot));
    if (song.createDevice != nullptr && song.deviceOwner != nullptr)
        song.createDevice(*song.deviceOwner, *instance, deviceSlot);
    return true;
}

} // namespace tinysong

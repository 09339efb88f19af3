#pragma once

#include <cstdint>

namespace tinysong {

struct SongData;
struct DeviceInstance;
struct ModuleReader;
class LoadBudget;

// Reads the DeviceChunk at the reader's position and creates a DeviceInstance from it for
// deviceSlot (0: the master device, else the instrument number) with the song's createDevice
// (a song without one keeps the instance never created). The new instance goes into
// `target` at once, replacing (and releasing) what was there. The parameter bytes are charged
// to the load's budget. False when the chunk's head or parameter bytes are cut short, or the
// budget has no room for them: the instance then stays in `target`, never created. Throws
// std::bad_alloc when memory runs out.
bool readDeviceChunk(ModuleReader& reader, SongData& song, DeviceInstance*& target, int32_t polyphonic, int deviceSlot,
                     LoadBudget& budget);

// Frees an instance with its parameter bytes and voice blocks. Null is allowed.
void releaseDeviceInstance(DeviceInstance* instance);

} // namespace tinysong

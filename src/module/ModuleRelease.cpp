/*
 * Returns a song to its unloaded state by freeing each instrument's frames, planes and device,
 * then the master device, and setting every pointer to null.
 */
#include "module/DeviceChunk.h"
#include "module/ModuleLoader.h"
#include "module/SongData.h"

#include <cstdlib>

namespace tinysong {

void releaseModule(SongData& song)
{
    for (Instrument& instrument : song.instruments) {
        std::free(instrument.decodedFrames);
        std::free(instrument.leftPlane); // one allocation holds both planes
        releaseDeviceInstance(instrument.device);
        instrument.decodedFrames = nullptr;
        instrument.leftPlane = nullptr;
        instrument.rightPlane = nullptr;
        instrument.device = nullptr;
    }
    releaseDeviceInstance(song.masterDevice);
    song.masterDevice = nullptr;
}

} // namespace tinysong

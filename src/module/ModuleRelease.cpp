#include "module/DeviceChunk.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include <cstdlib>

namespace tinysong {

void releaseModule(Player& player)
{
    for (Instrument& instrument : player.instruments) {
        std::free(instrument.decodedFrames);
        std::free(instrument.leftPlane); // one allocation holds both planes
        releaseDeviceInstance(instrument.device);
        instrument.decodedFrames = nullptr;
        instrument.leftPlane = nullptr;
        instrument.rightPlane = nullptr;
        instrument.device = nullptr;
    }
    releaseDeviceInstance(player.masterDevice);
    player.masterDevice = nullptr;
}

} // namespace tinysong

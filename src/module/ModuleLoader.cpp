#include "module/ModuleLoader.h"

#include "replay/Player.h"

#include <cstring>

namespace tinysong {

// Placeholder until the loader lands: reads the header only.
bool loadModule(Player& player, const uint8_t* image, int32_t size)
{
    if (size < moduleHeaderSize)
        return false;
    std::memcpy(player.header.bytes, image, moduleHeaderSize);
    if (player.header.orderCount() == 0)
        player.header.setOrderCount(1);
    return true;
}

} // namespace tinysong

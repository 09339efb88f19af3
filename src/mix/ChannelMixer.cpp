#include "mix/ChannelMixer.h"

#include "replay/Player.h"

#include <cstring>

namespace tinysong {

// Placeholder until the resampling mixer lands: an enabled channel contributes silence.
void mixChannel(Player& player, Channel& channel, int32_t n)
{
    (void)player;
    if (!channel.enabled)
        return;
    std::memset(channel.mixBuffer, 0, sizeof(StereoFrame) * n);
}

} // namespace tinysong

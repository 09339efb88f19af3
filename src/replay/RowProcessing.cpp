#include "replay/RowProcessing.h"

#include "replay/Player.h"

namespace tinysong {

// Placeholder until row processing lands: channels stay silent.
void processChannels(Player& player)
{
    (void)player;
}

} // namespace tinysong

#include "data/BuiltinSong.h"
#include "mix/BlockRenderer.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include <memory>

// Placeholder entry until the host and command line land: renders the built-in song silently.
int main()
{
    using namespace tinysong;
    static Player player;
    initPlayer(player);
    if (!loadModule(player, builtinSong, builtinSongSize))
        return 0;
    resetPlayer(player);
    player.running = 1;
    player.repeatCount = 0;
    static StereoFrame block[blockFrames];
    while (!player.songEnded)
        renderBlock(player, block);
    return 0;
}

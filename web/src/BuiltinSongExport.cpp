// The built-in song's loader, in the module that carries the song (tinysong-player-song.wasm):
// the player that web productions ship leaves the song out.

#include "tinysong/tinysong_c.h"

extern tinysong_error lastError; // PlayerExports.cpp

extern "C" __attribute__((export_name("ts_load_builtin"))) tinysong_song* ts_load_builtin()
{
    return tinysong_load_builtin(&lastError);
}

// The C interface's loader of the built-in song. A file of its own: the song's image lives in
// a library apart from the player, and only a program that calls this function needs it.

#include "api/SongHandle.h"

extern "C" tinysong_song* tinysong_load_builtin(tinysong_error* error)
{
    tinysong::Error result;
    std::unique_ptr<tinysong::Song> song = tinysong::Song::loadBuiltin(&result);
    return tinysong::capi::wrapSong(std::move(song), result, error);
}

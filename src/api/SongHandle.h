#pragma once

// What the C interface's handle is, shared by its two source files: the built-in song's
// loader sits in a file of its own, so that only programs that call it need the song's library.

#include "tinysong/tinysong.h"
#include "tinysong/tinysong_c.h"

#include <memory>

struct tinysong_song {
    std::unique_ptr<tinysong::Song> song;
};

namespace tinysong::capi {

tinysong_error toC(const Error& error);

// What a load returned, for C: *error (when given) set to the load's outcome, and the handle
// for the loaded song, or null (with *error set to outOfMemory) when the handle cannot be
// allocated. A null song gives null.
tinysong_song* wrapSong(std::unique_ptr<Song> song, const Error& outcome, tinysong_error* error);

} // namespace tinysong::capi

#pragma once

#include <functional>

namespace tinysong {
class Song;
class WaveOutput;
} // namespace tinysong

namespace tinysong::cli {

// Keeps an opened output fed with the song's 16-bit blocks, pulled through the embedding
// interface, until the song has finished (tested before the first pass and after every pass)
// or the output reports failed. The ring discipline is the program's: four blocks of 2048
// frames in rotation; a block not done yet, sleep; one the output still holds, ask again at
// once. afterBlock (may be empty) runs after each block has been filled.
void feedOutputFromSong(WaveOutput& output, Song& song, const std::function<void()>& afterBlock);

} // namespace tinysong::cli

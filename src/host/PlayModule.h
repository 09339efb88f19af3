#pragma once

#include <cstdint>

namespace tinysong {

class BlockObserver;
class WaveOutput;

enum class PlayStatus {
    finished, // the song ended; every block up to the one it ended in was queued
    loadFailed, // the image did not load; nothing was opened
    outputUnavailable, // the output could not be opened; nothing was played
    outputFailed, // the output gave up during playback (see its own report)
};

// The program's whole run: initPlayer, loadModule (on failure return without opening
// anything), resetPlayer, running := 1 and repeatCount := 0 so the song plays once, open the
// output, then feed it until the song has ended. Uses the program's one static Player and
// WaveRing. Returns when the last block has been queued; it does not wait for it to be played.
PlayStatus playModule(WaveOutput& output, const uint8_t* image, int32_t size, BlockObserver* observer = nullptr);

} // namespace tinysong

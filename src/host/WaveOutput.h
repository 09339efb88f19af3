#pragma once

#include "host/WaveFormat.h"
#include "host/WaveHeader.h"

namespace tinysong {

// What unprepare reports: the block is back in the host's hands, or the output still holds it
// (WAVERR_STILLPLAYING) and the host must ask again.
enum class WaveRelease {
    released,
    stillPlaying,
};

// The audio output under the feeding loop. The calls follow the four wave-output operations
// of a waveOut device one to one, so Windows can sit under the loop unchanged; any output
// that plays queued blocks in order and marks each block done when played will do.
//
// Contract:
// - open: opens a 44,100 Hz stereo 16-bit output for the given format. False when no output
//   exists; the loop is then never entered, since no block would ever be reported done.
// - unprepare: called when the header shows done. Returns stillPlaying while the output still
//   holds the block; anything else counts as released. A header that was never prepared (as
//   at start) is released at once.
// - prepare, write: ready the header, then append its bufferLength bytes to the output's queue.
//   Blocks play in submission order without gaps; when one has been played completely the
//   output sets waveHeaderDone in its flags.
// - sleep: give up the processor for about a millisecond.
// - failed: true once the output can take no more blocks (device lost, file write error,
//   interrupted). The loop stops after the current pass. A waveOut back end reports false.
class WaveOutput {
public:
    virtual ~WaveOutput() = default;

    virtual bool open(const WaveFormat& format) = 0;
    virtual WaveRelease unprepare(WaveHeader& header) = 0;
    virtual void prepare(WaveHeader& header) = 0;
    virtual void write(WaveHeader& header) = 0;
    virtual void sleep() = 0;
    virtual bool failed() const { return false; }
};

} // namespace tinysong

#pragma once

#include "Interruption.h"

namespace tinysong::cli {

// The program's exit codes; scripts (make play among them) rely on them.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1; // a file could not be read or written (an unfit -o target too), or the output gave up
constexpr int exitUsage = 2; // the command line is wrong, or asks for a render past --max-length
constexpr int exitLoadFailed = 3; // the module image does not load, or the S3M module cannot be packed
constexpr int exitNoAudioDevice = 4; // live playback, but no audio output device can be opened
constexpr int exitOutOfMemory = 5; // memory ran out while loading or packing; the file itself may be fine
constexpr int exitInterrupted = pack::exitStoppedBySignal; // stopped by a signal (SIGINT, SIGTERM, SIGHUP, ...)

} // namespace tinysong::cli

#pragma once

namespace tinysong::cli {

// The program's exit codes; scripts (make play among them) rely on them.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;       // a file could not be read or written, or the output gave up
constexpr int exitUsage = 2;         // the command line is wrong
constexpr int exitLoadFailed = 3;    // the module image does not load
constexpr int exitNoAudioDevice = 4; // live playback, but no audio output device can be opened
constexpr int exitOutOfMemory = 5;   // memory ran out while loading; the image itself may be fine
constexpr int exitInterrupted = 130; // stopped by SIGINT or SIGTERM

} // namespace tinysong::cli

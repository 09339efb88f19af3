#pragma once

#include <string>

namespace tinysong::cli {

// What the user asked for. Playing (live or into a file) is the default action; other actions
// get a field here and are dispatched in main before playback.
struct CommandLine {
    std::string image;  // a module image file; empty for the built-in song
    std::string output; // a .wav or .flac file to render to; empty to play live
    bool floatSamples = false;
    bool quiet = false;
    bool info = false; // print what the song is and how long it plays, then stop
};

constexpr int continueRunning = -1;

// Parses the arguments. Returns continueRunning when the program should go on, otherwise the
// exit code after the parser has printed what was asked (help, version: 0) or what is wrong
// (usage errors: 2).
int parseCommandLine(int argc, char** argv, CommandLine& commandLine);

} // namespace tinysong::cli

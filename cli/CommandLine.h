#pragma once

#include <string>

namespace tinysong::cli {

// What the user asked for. Playing (live or into a file) is the default action; other actions
// get a field here and are dispatched in main before playback.
struct CommandLine {
    std::string image; // a module image file; empty for the built-in song
    std::string output; // a .wav or .flac file to render to; empty to play live
    bool floatSamples = false;
    bool quiet = false;
    bool info = false; // print what the song is and how long it plays, then stop
    // The longest song rendered into a file, in seconds: a few hundred bytes of image can make
    // a song of days (and a file of tens of gigabytes). Live playback has no limit: it costs
    // nothing but the listener's time, and the listener can stop it.
    double maxLengthSeconds = defaultMaxLengthSeconds;

    static constexpr double defaultMaxLengthSeconds = 3600;
};

constexpr int continueRunning = -1;

// Parses the arguments. Returns continueRunning when the program should go on, otherwise the
// exit code after the parser has printed what was asked (help, version: 0) or what is wrong
// (usage errors: 2).
int parseCommandLine(int argc, char** argv, CommandLine& commandLine);

} // namespace tinysong::cli

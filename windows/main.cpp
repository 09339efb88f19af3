// The Windows program: plays the module image compiled into it through the default wave-out
// device and ends its process with exit code 0. No command line, no output, no files.

#include "Runtime.h"
#include "WaveOutDevice.h"
#include "data/BuiltinSong.h"
#include "host/PlayModule.h"

#include <windows.h>

int runProgram()
{
    using namespace tinysong;
    // A local: the process ends without returning here, and its pointer to the device's
    // functions is written at run time, not stored in the file as static data.
    WaveOutDevice output;
    // Whatever the outcome (song ended, image failed to load, no device could be opened, the
    // device refused a block) the process ends the same way: at once, with exit code 0,
    // abandoning any block still queued.
    playModule(output, builtinSong, builtinSongSize);
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

// The Windows program: plays the module image compiled into it through the default wave-out
// device and ends its process with exit code 0. No command line, no output, no files.

#include "WaveOutDevice.h"
#include "data/BuiltinSong.h"
#include "devices/FloatingPointMode.h"
#include "host/PlayModule.h"

#include <windows.h>

int main()
{
    using namespace tinysong;
    // The mode a Windows process starts in, 53-bit precision: the load-time tables (the
    // runtime's sin, exp and pow run on the x87 unit) are computed in it, as every device call
    // and every block is. Linking CRT_fp8.o already makes the start-up code and every new
    // thread set it; this says so where it matters.
    setX87ControlWord(deviceX87ControlWord);

    // The device object lives in static storage: the process ends without returning here.
    static WaveOutDevice output;
    // Whatever the outcome (song ended, image failed to load, no device could be opened, the
    // device refused a block) the process ends the same way: at once, with exit code 0,
    // abandoning any block still queued.
    playModule(output, builtinSong, builtinSongSize);
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

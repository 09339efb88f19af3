/*
 * Sets a flag on SIGINT or SIGTERM for the run to poll through interrupted().
 */
#include "Interruption.h"

#include <csignal>

namespace tinysong::cli {

namespace {

volatile std::sig_atomic_t interruptionFlag = 0;

extern "C" void onInterruption(int)
{
    interruptionFlag = 1;
}

} // namespace

void installInterruptionHandlers()
{
    std::signal(SIGINT, onInterruption);
    std::signal(SIGTERM, onInterruption);
#ifdef SIGXFSZ
    // Ignored, so exceeding a file-size limit fails the write instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool interrupted()
{
    return interruptionFlag != 0;
}

} // namespace tinysong::cli

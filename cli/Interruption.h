#pragma once

namespace tinysong::cli {

// Turns every terminating signal the program can catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, the real-time signals, ...) into a flag that the outputs
// poll, so an interrupted run still removes its temporary file and leaves the terminal line
// tidy. A second such signal, or a fault (SIGSEGV, SIGBUS, SIGABRT, ...), does not wait for
// the loop: the handler removes the registered temporary file itself, then the process ends (a
// fault with its own signal, as it would have). Also ignores SIGXFSZ, so a file-size limit shows
// up as a write error instead of killing the process mid-file.
void installInterruptionHandlers();

bool interrupted();

// The file the handlers remove when they end the process themselves: the temporary file being
// written, or none (nullptr). Held in a fixed buffer that a signal handler may read; a path too
// long for it is not registered (the orderly path still removes the file).
void setFileToRemoveOnSignal(const char* path);

} // namespace tinysong::cli

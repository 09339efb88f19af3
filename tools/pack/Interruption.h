#pragma once

namespace tinysong::pack {

// The exit code of a program stopped by a signal (130, as a shell reports Ctrl-C), in both
// programs.
constexpr int exitStoppedBySignal = 130;

// What a terminating signal from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM,
// SIGUSR1, SIGUSR2, the real-time signals, ...) does.
enum class Stopping {
    // It becomes a flag that the program polls between blocks, so an interrupted render still
    // finishes its work in order and leaves the terminal line tidy; a second one does not wait.
    betweenBlocks,
    // The process ends at once (a program with nothing to tidy, whose long stages poll nothing).
    atOnce,
};

// Catches every terminating signal the program can catch. Whenever a handler ends the process
// itself (a second signal, Stopping::atOnce, or a fault such as SIGSEGV, SIGBUS or SIGABRT), it
// first removes the registered temporary file; the process then ends with exit code 130, a
// fault with its own signal as it would have. SIGXFSZ (a file-size limit) never ends the
// process: it is recorded (fileSizeLimitReached) and the write that passed the limit fails with
// EFBIG, so the writer removes its temporary file and says what happened.
void installInterruptionHandlers(Stopping stopping = Stopping::betweenBlocks);

bool interrupted();

// A SIGXFSZ has arrived: the kernel's for a write past the file-size limit (ulimit -f), or one
// sent by someone to say the same.
bool fileSizeLimitReached();

// The file the handlers remove when they end the process themselves: the temporary file being
// written, or none (nullptr). Held in a fixed buffer that a signal handler may read; a path too
// long for it is not registered (the orderly path still removes the file).
void setFileToRemoveOnSignal(const char* path);

} // namespace tinysong::pack

#include "Interruption.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace tinysong::pack {

namespace {

volatile std::sig_atomic_t interruptionFlag = 0;
volatile std::sig_atomic_t fileSizeLimitFlag = 0;
volatile std::sig_atomic_t endAtOnce = 0;

// The path is written only while fileArmed is 0, and fileArmed set only after it, so a handler
// never reads a half-written path, on this thread or another: a signal may be taken on any
// thread (the player's workers among them), so fileArmed is an atomic, not a volatile flag.
// A lock-free atomic may be used in a handler.
char fileToRemove[4096];
std::atomic<int> fileArmed{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Signals whose default action ends the process and that arrive from outside: the run stops at
// the next block and cleans up on its way out, or ends at once (Stopping::atOnce).
constexpr int stoppingSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Signals that report a fault of the process itself (or ask for its core): returning from the
// handler would repeat the fault, so the handler cleans up and lets the signal take its course.
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// Every handler that ends the process calls it. The registration is left as it is: two signals
// handled at once on two threads both remove the file (the second finds it gone), where
// withdrawing it would let the second end the process before the first had removed it.
void removeRegisteredFile()
{
    if (fileArmed.load() != 0)
        ::unlink(fileToRemove); // async-signal-safe
}

extern "C" void onStoppingSignal(int)
{
    if (interruptionFlag != 0 || endAtOnce != 0) {
        // Asked twice, the user does not want to wait for the loop; or there is no loop.
        removeRegisteredFile();
        ::_exit(exitStoppedBySignal);
    }
    interruptionFlag = 1;
}

extern "C" void onFileSizeLimit(int)
{
    fileSizeLimitFlag = 1;
}

extern "C" void onFault(int signal)
{
    removeRegisteredFile();
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Calls in progress (a write, the sound library's waits) carry on; the loop sees the flag
    // after them.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

void installInterruptionHandlers(Stopping stopping)
{
    endAtOnce = stopping == Stopping::atOnce ? 1 : 0;
    for (int signal : stoppingSignals)
        install(signal, onStoppingSignal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        install(signal, onStoppingSignal);
    for (int signal : faultSignals)
        install(signal, onFault);
    // Caught rather than ignored: an ignored SIGXFSZ sent from outside would go unnoticed.
    install(SIGXFSZ, onFileSizeLimit);
}

bool interrupted()
{
    return interruptionFlag != 0;
}

bool fileSizeLimitReached()
{
    return fileSizeLimitFlag != 0;
}

void setFileToRemoveOnSignal(const char* path)
{
    fileArmed.store(0);
    if (path == nullptr || std::strlen(path) >= sizeof fileToRemove)
        return;
    std::strcpy(fileToRemove, path);
    fileArmed.store(1);
}

} // namespace tinysong::pack

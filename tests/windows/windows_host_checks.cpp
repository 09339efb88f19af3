// Checks of the Windows program's platform layer, run under wine by the end-to-end tests:
// where allocations come from, what an exhausted heap does, and the floating-point mode that
// rendering runs in. Prints one line per check and a closing "N passed, N failed".
//
//   tinysong-windows-checks.exe              runs the checks
//   tinysong-windows-checks.exe exhaust      (used by the checks) asks for more memory than
//                                            the process can have; exits with the code of
//                                            the exception that ends it
//
// The same checks hold for the 32-bit program and for its x86-64 build (which the end-to-end
// tests run where the kernel cannot execute 32-bit programs): Windows starts a 64-bit process
// at x87 control word 0x27F too, and MinGW's 64-bit sin, exp and pow also compute on the x87
// unit, so its mode matters there as well.

#include "devices/FloatingPointMode.h"

#include <windows.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <xmmintrin.h>

namespace {

int passed = 0;
int failed = 0;

void check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "ok  " : "FAIL", what);
    (condition ? passed : failed) += 1;
}

bool onProcessHeap(const void* block)
{
    return HeapValidate(GetProcessHeap(), 0, block) != 0;
}

void checkAllocations()
{
    char* single = new char[1000];
    check(onProcessHeap(single), "new[] takes its block from the process heap");
    delete[] single;

    auto* object = new int(7);
    check(onProcessHeap(object), "new takes its block from the process heap");
    delete object;

    struct alignas(64) Wide {
        float values[16];
    };
    auto* wide = new Wide[3];
    check(reinterpret_cast<std::uintptr_t>(wide) % 64 == 0, "new of a 64-byte aligned type is 64-byte aligned");
    delete[] wide;
    void* aligned = ::operator new(100000, std::align_val_t(4096));
    check(reinterpret_cast<std::uintptr_t>(aligned) % 4096 == 0, "aligned operator new honours 4096");
    ::operator delete(aligned, std::align_val_t(4096));

    void* plain = std::malloc(123);
    check(onProcessHeap(plain), "malloc takes its block from the process heap");
    plain = std::realloc(plain, 100000);
    check(plain != nullptr && onProcessHeap(plain), "realloc stays on the process heap");
    std::free(plain);

    // Dirty a block first, so a zeroed calloc block shows it was cleared.
    auto* dirty = static_cast<unsigned char*>(std::malloc(4096));
    std::memset(dirty, 0xAB, 4096);
    std::free(dirty);
    auto* zeroed = static_cast<unsigned char*>(std::calloc(1024, 4));
    bool allZero = true;
    for (int k = 0; k < 4096; ++k)
        allZero = allZero && zeroed[k] == 0;
    check(onProcessHeap(zeroed) && allZero, "calloc gives zeroed process-heap memory");
    std::free(zeroed);
}

// Runs this program again to exhaust the heap; the child must die of STATUS_NO_MEMORY rather
// than see a null pointer.
void checkExhaustion()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string commandLine = std::string("\"") + path + "\" exhaust";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        check(false, "an exhausted heap raises STATUS_NO_MEMORY (the child did not start)");
        return;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("      the child ended with 0x%08lX\n", static_cast<unsigned long>(code));
    check(code == STATUS_NO_MEMORY, "an exhausted heap raises STATUS_NO_MEMORY");
}

LONG WINAPI exitWithExceptionCode(EXCEPTION_POINTERS* exception)
{
    ExitProcess(exception->ExceptionRecord->ExceptionCode);
}

int exhaust()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(exitWithExceptionCode);
#if defined(_WIN64)
    // A 64-bit process has at most 128 TB of address space: one block of that size cannot
    // exist. (Filling the space block by block, as below for 32 bits, would take hours.)
    constexpr std::size_t impossible = std::size_t(1) << 47;
    constexpr std::size_t piece = impossible;
#else
    // More than a 32-bit process can hold, in one block and then in many.
    constexpr std::size_t impossible = std::size_t(3) << 30;
    constexpr std::size_t piece = std::size_t(64) << 20;
#endif
    volatile char* block = static_cast<char*>(std::malloc(impossible));
    (void)block;
    for (;;) {
        volatile char* part = new char[piece];
        part[0] = 1;
    }
}

void checkFloatingPointMode()
{
    using tinysong::DeviceFloatingPointMode;
    using tinysong::setX87ControlWord;
    using tinysong::x87ControlWord;

    // A caller in another mode: 64-bit precision, rounding down, divide-by-zero unmasked on
    // SSE.
    std::fesetround(FE_DOWNWARD);
    setX87ControlWord(0x37F | 0x400);
    const uint16_t callerX87 = x87ControlWord();
    const unsigned callerMxcsr = _mm_getcsr() & ~0x200u;
    _mm_setcsr(callerMxcsr);
    {
        DeviceFloatingPointMode mode;
        check(x87ControlWord() == 0x27F, "inside the guard the x87 control word is 0x27F");
        check((_mm_getcsr() & 0x7F80) == 0x1F80, "inside the guard SSE rounds to nearest with every exception masked");
        check(std::fegetround() == FE_TONEAREST, "inside the guard fegetround says to nearest");
        volatile double third = 1.0;
        third = third / 3.0;
        check(third == 0.33333333333333331, "1/3 rounds to nearest in double");
    }
    check(x87ControlWord() == callerX87, "after the guard the caller's x87 control word is back");
    check(_mm_getcsr() == callerMxcsr, "after the guard the caller's SSE mode is back");
    setX87ControlWord(tinysong::deviceX87ControlWord);
    std::fesetround(FE_TONEAREST);
    _mm_setcsr(0x1F80);

    // The start-up tables are built on worker threads, outside any guard, with the runtime's
    // x87 sin: a new thread must start in the 53-bit mode of the main thread, whatever mode
    // its creator is in at the time (winpthreads resets the unit with _fpreset; CRT_fp8.o).
    setX87ControlWord(0x37F);
    uint16_t workerX87 = 0;
    std::thread worker([&workerX87] { workerX87 = x87ControlWord(); });
    worker.join();
    setX87ControlWord(tinysong::deviceX87ControlWord);
    std::printf("      a new thread starts with x87 control word 0x%03X\n", unsigned(workerX87));
    check(workerX87 == tinysong::deviceX87ControlWord, "a std::thread starts with x87 control word 0x27F");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "exhaust") == 0)
        return exhaust();
    const uint16_t startX87 = tinysong::x87ControlWord();
    std::printf("      the program starts with x87 control word 0x%03X\n", unsigned(startX87));
    check(startX87 == tinysong::deviceX87ControlWord, "the program starts with x87 control word 0x27F, as on Windows");
    checkAllocations();
    checkExhaustion();
    checkFloatingPointMode();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

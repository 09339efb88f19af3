// Checks of the Windows program's platform layer, run under wine by the end-to-end tests:
// where allocations come from, what an exhausted heap does, and the floating-point mode that
// rendering runs in. Prints one line per check and a closing "N passed, N failed".
//
//   tinysong-windows-checks.exe              runs the checks
//   tinysong-windows-checks.exe exhaust      (used by the checks) asks for more memory than
//                                            the process can have; exits with the code of
//                                            the exception that ends it

#include "Runtime.h"
#include "TestOutput.h"
#include "base/FloatingPointMode.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using namespace tinysong::windowstest;

int passed = 0;
int failed = 0;

void check(bool condition, const char* what)
{
    write(Stream::output, condition ? "ok  : " : "FAIL: ");
    write(Stream::output, what);
    write(Stream::output, "\n");
    (condition ? passed : failed) += 1;
}

unsigned mxcsr()
{
    return __builtin_ia32_stmxcsr();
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
    char commandLine[MAX_PATH + 16] = "\"";
    lstrcatA(commandLine, path);
    lstrcatA(commandLine, "\" exhaust");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        check(false, "an exhausted heap raises STATUS_NO_MEMORY (the child did not start)");
        return;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    write(Stream::output, "      the child ended with ");
    writeHex(Stream::output, code, 8);
    write(Stream::output, "\n");
    check(code == STATUS_NO_MEMORY, "an exhausted heap raises STATUS_NO_MEMORY");
}

// Called by Windows, which promises no 16-byte stack alignment on 32-bit threads.
__attribute__((force_align_arg_pointer)) LONG WINAPI exitWithExceptionCode(EXCEPTION_POINTERS* exception)
{
    ExitProcess(exception->ExceptionRecord->ExceptionCode);
}

int exhaust()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(exitWithExceptionCode);
    // More than the process can hold, in one block (3 GB of a 32-bit process's 2, or 2^62
    // bytes of a 64-bit one).
    volatile size_t tooMuch = sizeof(void*) == 4 ? size_t(3) << 30 : SIZE_MAX / 4;
    char* volatile block = static_cast<char*>(std::malloc(tooMuch));
    (void)block;
    // And in many blocks, where the address space is small enough to run out of (a 64-bit
    // process would commit memory until the machine runs short).
    while (sizeof(void*) == 4) {
        volatile char* piece = new char[64 << 20];
        piece[0] = 1;
    }
    return 0; // the heap gave what it cannot have
}

// The entry point sets the device mode once for the process and the guarded scopes of the core
// leave it alone: it must hold through calls into the system, and its rounding rules must be
// the ones rendering relies on.
void checkFloatingPointMode()
{
    using tinysong::x87ControlWord;

    Sleep(0);
    void* block = HeapAlloc(GetProcessHeap(), 0, 1 << 20);
    HeapFree(GetProcessHeap(), 0, block);
    (void)GetTickCount();
    {
        tinysong::DeviceFloatingPointMode mode;
        check(x87ControlWord() == 0x27F, "after calls into the system the x87 control word is still 0x27F");
        check((mxcsr() & 0x7F80) == 0x1F80, "after calls into the system SSE still rounds to nearest, all masked");
        volatile double third = 1.0;
        third = third / 3.0;
        check(third == 0.33333333333333331, "1/3 rounds to nearest in double");
        volatile double half = 2.5;
        check(std::nearbyint(half) == 2.0 && std::nearbyint(-half - 1.0) == -4.0, "nearbyint rounds halves to even");
    }
}

} // namespace

int runProgram()
{
    const char* argument = firstArgument();
    if (argument != nullptr && lstrcmpA(argument, "exhaust") == 0)
        return exhaust();
    // The entry point's work: the mode a Windows process starts in, on the x87 unit and SSE.
    const uint16_t startX87 = tinysong::x87ControlWord();
    const unsigned startMxcsr = mxcsr();
    write(Stream::output, "      the program starts with x87 control word ");
    writeHex(Stream::output, startX87, 3);
    write(Stream::output, " and MXCSR ");
    writeHex(Stream::output, startMxcsr, 4);
    write(Stream::output, "\n");
    check(startX87 == tinysong::deviceX87ControlWord, "the program starts with x87 control word 0x27F, as on Windows");
    check((startMxcsr & 0xFFC0) == 0x1F80, "the program starts with SSE rounding to nearest, every exception masked");
    checkAllocations();
    checkExhaustion();
    checkFloatingPointMode();
    writeDecimal(Stream::output, passed);
    write(Stream::output, " passed, ");
    writeDecimal(Stream::output, failed);
    write(Stream::output, " failed\n");
    return failed == 0 ? 0 : 1;
}

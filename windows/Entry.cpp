// The process entry of the Windows programs (not of the library: a program that links it
// brings its own entry).

#include "Runtime.h"

#include "base/FloatingPointMode.h"

#include <windows.h>

// ld's PE scripts lay out the static constructors as a table: -1, the constructors, 0.
extern "C" void (*__CTOR_LIST__[])();

// The process entry (the name the linker looks for in a console program). Windows starts the
// thread in the floating-point mode that rendering uses, x87 control word 0x27F (53-bit
// precision, round to nearest, every exception masked) and MXCSR 0x1F80; both are set here all
// the same, since nothing else would. The stack is aligned to 16 bytes here, once: Windows
// promises 4 on a 32-bit thread's entry, and the compiled code keeps what it finds.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void mainCRTStartup()
{
    using namespace tinysong;
    setX87ControlWord(deviceX87ControlWord);
    __builtin_ia32_ldmxcsr(mxcsrDeviceMode);
    // Static constructors, last to first, as the C runtime runs them.
    int count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr)
        ++count;
    for (; count > 0; --count)
        __CTOR_LIST__[count]();
    ExitProcess(UINT(runProgram()));
}

// The run-time support of the Windows programs and of the Windows library. They link no C or
// C++ runtime library (a MinGW C runtime and libstdc++ would be ten times the player's size):
// this file provides the few functions that the compiler and the player expect of one. The
// programs' process entry is in Entry.cpp; allocation is in ProcessHeap.cpp; the mathematical
// functions are the x87 ones of X87Math.h. In the library all of them are made internal to its
// one object, so they never meet a program's own memcpy, sin or operator new.

#include "X87Math.h"

#include <windows.h>

#include <cstddef>

namespace {

// What stands in for an exception: the failure that ends the process, as an exhausted heap
// does (see ProcessHeap.cpp).
[[noreturn]] void fail()
{
    RaiseException(STATUS_NO_MEMORY, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    __builtin_unreachable();
}

} // namespace

extern "C" {

// The compiler calls these for block copies and fills, the player for its own: string
// instructions, which current processors run at full speed for large blocks.
void* memcpy(void* destination, const void* source, std::size_t count)
{
    void* to = destination;
    __asm__ __volatile__("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count)
{
    if (destination <= source || static_cast<const char*>(source) + count <= destination)
        return memcpy(destination, source, count);
    // Overlapping with the destination above: copied backwards, from the last byte down.
    void* to = static_cast<char*>(destination) + count - 1;
    const void* from = static_cast<const char*>(source) + count - 1;
    __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, std::size_t count)
{
    void* to = destination;
    __asm__ __volatile__("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return destination;
}

// The optimiser turns a loop that finds a string's end into a call of this.
std::size_t strlen(const char* text)
{
    const char* end = text;
    std::size_t limit = ~std::size_t(0);
    __asm__("repne scasb" : "+D"(end), "+c"(limit) : "a"(0) : "memory");
    return std::size_t(end - text) - 1;
}

int memcmp(const void* a, const void* b, std::size_t count)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t k = 0; k < count; ++k) {
        if (x[k] != y[k])
            return x[k] < y[k] ? -1 : 1;
    }
    return 0;
}

double sin(double x)
{
    return tinysong::x87::sin(x);
}
double cos(double x)
{
    return tinysong::x87::cos(x);
}
// The compiler's name for a sine and a cosine of the same argument: the same values.
void sincos(double x, double* sine, double* cosine)
{
    *sine = tinysong::x87::sin(x);
    *cosine = tinysong::x87::cos(x);
}
double exp(double x)
{
    return tinysong::x87::exp(x);
}
double exp2(double x)
{
    return tinysong::x87::exp2(x);
}
double log(double x)
{
    return tinysong::x87::log(x);
}
double log2(double x)
{
    return tinysong::x87::log2(x);
}
double pow(double x, double y)
{
    return tinysong::x87::pow(x, y);
}
double nearbyint(double x)
{
    return tinysong::x87::nearbyint(x);
}
// The compiler calls it for nearbyint of a float widened to double: the same value, as a float
// is exactly a double.
float nearbyintf(float x)
{
    return float(tinysong::x87::nearbyint(x));
}
double floor(double x)
{
    return tinysong::x87::floor(x);
}
float floorf(float x)
{
    return float(tinysong::x87::floor(x));
} // exact: the integer is a float too
double fmod(double x, double y)
{
    return tinysong::x87::fmod(x, y);
}
double sqrt(double x)
{
    return __builtin_sqrt(x);
} // one SSE2 instruction (-fno-math-errno)

// Static objects with destructors register them here; the process never runs them (it ends
// with ExitProcess or TerminateProcess), as the program's whole state lives until then.
int atexit(void (*)())
{
    return 0;
}

[[noreturn]] void abort()
{
    fail();
}
[[noreturn]] void __cxa_pure_virtual()
{
    fail();
}

} // extern "C"

// The standard library's containers report a request they cannot serve through these; built
// without exceptions, the program fails there as an exhausted heap fails.
namespace std {
[[noreturn]] void __throw_bad_alloc()
{
    fail();
}
[[noreturn]] void __throw_bad_array_new_length()
{
    fail();
}
[[noreturn]] void __throw_length_error(const char*)
{
    fail();
}
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...)
{
    fail();
}
} // namespace std

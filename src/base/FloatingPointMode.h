#pragma once

#include <cstdint>

// The x87 unit's precision field is the one part of the mode that <cfenv> cannot set. It
// matters where doubles are computed on the x87 unit: an x87 build, and the Windows programs,
// whose C library functions (sin, exp, pow, ...) run there (windows/X87Math.h) even though
// their own arithmetic is SSE2.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__)) && \
    (defined(_WIN32) || (defined(__i386__) && !defined(__SSE2_MATH__)))
#define TINYSONG_SETS_X87_PRECISION 1
#endif

// The Windows programs link no C runtime, so no <cfenv> either: their entry point sets both
// units' modes through their control registers, the x87 control word and MXCSR.
#if defined(_WIN32) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define TINYSONG_SETS_MODE_DIRECTLY 1
#else
#include <cfenv>
#endif

namespace tinysong {

#if defined(TINYSONG_SETS_MODE_DIRECTLY)
constexpr uint32_t mxcsrDeviceMode = 0x1F80; // to nearest, every exception masked
#endif

#if defined(TINYSONG_SETS_X87_PRECISION)
// Round to nearest, 53-bit significand, every exception masked.
constexpr uint16_t deviceX87ControlWord = 0x27F;

inline uint16_t x87ControlWord()
{
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

inline void setX87ControlWord(uint16_t word)
{
    __asm__ __volatile__("fldcw %0" : : "m"(word));
}
#endif

// Holds the device floating-point mode for one scope: round to nearest, every floating-point
// exception masked, double arithmetic at 53-bit precision. The caller's mode is saved on entry
// and restored on exit, so rendering behaves the same whatever mode the embedding program runs
// in. SSE arithmetic is always at its declared precision; only the x87 unit needs its
// precision field set (control word 0x27F, see above).
#if defined(TINYSONG_MODE_SET_AT_ENTRY)

// The Windows programs are nobody's library: their entry point (windows/Runtime.cpp) puts both
// units in the device mode before anything runs, they run one thread, and the Windows calling
// convention keeps the x87 control word and MXCSR's control bits across every call into the
// system. So the mode holds for the whole process and no scope needs to set or restore it; the
// 33 guarded scopes of the program cost some 300 bytes of calls.
class DeviceFloatingPointMode {
public:
    DeviceFloatingPointMode() {}
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;
};

#elif defined(TINYSONG_SETS_MODE_DIRECTLY)

// The Windows library: no C runtime, so no <cfenv>, and a caller (an intro, its own threads)
// whose mode is its own business. Both control registers are saved, set and restored directly.
// Restoring the saved MXCSR gives back the caller's status flags as well, as fesetenv does;
// the x87 status flags are left as rendering leaves them (every x87 exception is masked, so
// they trap nothing).
class DeviceFloatingPointMode {
public:
    DeviceFloatingPointMode()
        : savedMxcsr_(__builtin_ia32_stmxcsr())
        , savedX87_(x87ControlWord())
    {
        __builtin_ia32_ldmxcsr(mxcsrDeviceMode);
        setX87ControlWord(deviceX87ControlWord);
    }
    ~DeviceFloatingPointMode()
    {
        __builtin_ia32_ldmxcsr(savedMxcsr_);
        setX87ControlWord(savedX87_);
    }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
    unsigned savedMxcsr_;
    uint16_t savedX87_;
};

#else

class DeviceFloatingPointMode {
public:
    DeviceFloatingPointMode()
    {
#if defined(__x86_64__) && defined(__SSE2_MATH__)
        // Nested scopes (the mixer inside the renderer, 64 times a chunk) find the mode already
        // set: MXCSR with every exception masked, round to nearest (and no flush-to-zero or
        // denormals-are-zero, the usual state). Then there is nothing to switch or restore;
        // only the status flags raised inside stay raised, as under the caller's own scope.
        if ((__builtin_ia32_stmxcsr() & 0xFFC0u) == 0x1F80u) {
            switched_ = false;
            return;
        }
#endif
#if defined(TINYSONG_SETS_X87_PRECISION)
        savedX87_ = x87ControlWord();
#endif
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
#if defined(TINYSONG_SETS_X87_PRECISION)
        setX87ControlWord(deviceX87ControlWord);
#endif
    }
    ~DeviceFloatingPointMode()
    {
        if (!switched_)
            return;
        std::fesetenv(&saved_);
#if defined(TINYSONG_SETS_X87_PRECISION)
        setX87ControlWord(savedX87_);
#endif
    }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
    std::fenv_t saved_;
    bool switched_ = true;
#if defined(TINYSONG_SETS_X87_PRECISION)
    uint16_t savedX87_;
#endif
};

#endif

} // namespace tinysong

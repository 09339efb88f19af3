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

// The Windows programs link no C runtime, so there the guard keeps both units' modes itself,
// through their control registers: the x87 environment (control word and exception flags)
// and MXCSR.
#if defined(_WIN32) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define TINYSONG_SETS_MODE_DIRECTLY 1
#else
#include <cfenv>
#endif

namespace tinysong {

#if defined(TINYSONG_SETS_MODE_DIRECTLY)
constexpr uint32_t mxcsrRoundingAndMasks = 0x7F80; // rounding field, six exception masks
constexpr uint32_t mxcsrFlags = 0x3F; // sticky exception flags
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
// In the Windows programs, built for size, the guard's entry and exit are calls rather than
// inlined at every scope: a call costs nothing beside the block or channel it guards.
#if defined(TINYSONG_SETS_MODE_DIRECTLY)
#define TINYSONG_MODE_CALLS [[gnu::noinline]]
#else
#define TINYSONG_MODE_CALLS
#endif

class DeviceFloatingPointMode {
public:
    TINYSONG_MODE_CALLS DeviceFloatingPointMode()
    {
#if defined(TINYSONG_SETS_MODE_DIRECTLY)
        // fnstenv saves the control word and the exception flags (and masks every exception);
        // the flags are then cleared, as feholdexcept does.
        __asm__ __volatile__("fnstenv %0\n\tfnclex" : "=m"(savedX87_));
        setX87ControlWord(deviceX87ControlWord);
        savedMxcsr_ = __builtin_ia32_stmxcsr();
        // Flush-to-zero and denormals-are-zero stay as the caller had them, as on Linux.
        __builtin_ia32_ldmxcsr((savedMxcsr_ & ~(mxcsrRoundingAndMasks | mxcsrFlags)) | mxcsrDeviceMode);
#else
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
#endif
    }
    TINYSONG_MODE_CALLS ~DeviceFloatingPointMode()
    {
#if defined(TINYSONG_SETS_MODE_DIRECTLY)
        __asm__ __volatile__("fldenv %0" : : "m"(savedX87_));
        __builtin_ia32_ldmxcsr(savedMxcsr_);
#else
        if (!switched_)
            return;
        std::fesetenv(&saved_);
#if defined(TINYSONG_SETS_X87_PRECISION)
        setX87ControlWord(savedX87_);
#endif
#endif
    }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
#if defined(TINYSONG_SETS_MODE_DIRECTLY)
    // The 28-byte x87 environment: control word, status word (with the flags), tag word and
    // the last instruction's pointers.
    struct X87Environment {
        uint32_t words[7];
    } savedX87_;
    uint32_t savedMxcsr_;
#else
    std::fenv_t saved_;
    bool switched_ = true;
#if defined(TINYSONG_SETS_X87_PRECISION)
    uint16_t savedX87_;
#endif
#endif
};

} // namespace tinysong

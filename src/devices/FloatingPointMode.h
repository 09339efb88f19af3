#pragma once

#include <cfenv>
#include <cstdint>

// The x87 unit's precision field is the one part of the mode that <cfenv> cannot set. It
// matters where doubles are computed on the x87 unit: an x87 build, and Windows, 32-bit and
// 64-bit alike, whose C runtime (MinGW's) runs sin, exp and pow there in extended precision
// even when the program's own arithmetic is SSE2. On 32-bit Windows every float and double is
// also returned in an x87 register.
#if defined(__GNUC__) && ((defined(__i386__) && (!defined(__SSE2_MATH__) || defined(_WIN32))) || \
                          (defined(__x86_64__) && defined(_WIN32)))
#define TINYSONG_SETS_X87_PRECISION 1
#endif

// MinGW's <cfenv> (32-bit and 64-bit x86 alike) sets the SSE unit's rounding but neither masks
// its exceptions in feholdexcept nor restores its mode in fesetenv, so there the guard keeps
// MXCSR itself.
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__) && defined(__SSE__)
#define TINYSONG_SETS_MXCSR 1
#include <xmmintrin.h>
#endif

namespace tinysong {

#if defined(TINYSONG_SETS_MXCSR)
constexpr uint32_t mxcsrRoundingAndMasks = 0x7F80; // rounding field, six exception masks
constexpr uint32_t mxcsrFlags = 0x3F;              // sticky exception flags
constexpr uint32_t mxcsrAllMasked = 0x1F80;        // to nearest, every exception masked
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
class DeviceFloatingPointMode {
public:
    DeviceFloatingPointMode()
    {
#if defined(__x86_64__) && defined(__SSE2_MATH__)
        // Nested scopes (the mixer inside the renderer, 64 times a chunk) find the mode already
        // set: MXCSR with every exception masked, round to nearest (and no flush-to-zero or
        // denormals-are-zero, the usual state), and where the x87 precision matters, the x87
        // control word too. Then there is nothing to switch or restore; only the status flags
        // raised inside stay raised, as under the caller's own scope.
        if (alreadyInDeviceMode()) {
            switched_ = false;
            return;
        }
#endif
#if defined(TINYSONG_SETS_X87_PRECISION)
        savedX87_ = x87ControlWord();
#endif
#if defined(TINYSONG_SETS_MXCSR)
        savedMxcsr_ = _mm_getcsr();
#endif
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
#if defined(TINYSONG_SETS_X87_PRECISION)
        setX87ControlWord(deviceX87ControlWord);
#endif
#if defined(TINYSONG_SETS_MXCSR)
        // Flush-to-zero and denormals-are-zero stay as the caller had them, as on Linux.
        _mm_setcsr((savedMxcsr_ & ~(mxcsrRoundingAndMasks | mxcsrFlags)) | mxcsrAllMasked);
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
#if defined(TINYSONG_SETS_MXCSR)
        _mm_setcsr(savedMxcsr_);
#endif
    }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
#if defined(__x86_64__) && defined(__SSE2_MATH__)
    static bool alreadyInDeviceMode()
    {
#if defined(TINYSONG_SETS_X87_PRECISION)
        if (x87ControlWord() != deviceX87ControlWord)
            return false;
#endif
        return (__builtin_ia32_stmxcsr() & 0xFFC0u) == 0x1F80u;
    }
#endif

    std::fenv_t saved_;
    bool switched_ = true;
#if defined(TINYSONG_SETS_X87_PRECISION)
    uint16_t savedX87_;
#endif
#if defined(TINYSONG_SETS_MXCSR)
    uint32_t savedMxcsr_;
#endif
};

} // namespace tinysong

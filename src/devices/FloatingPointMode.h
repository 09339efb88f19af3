#pragma once

#include <cfenv>

namespace tinysong {

// Holds the device floating-point mode for one scope: round to nearest, every floating-point
// exception masked, double arithmetic at 53-bit precision. The caller's mode is saved on entry
// and restored on exit, so rendering behaves the same whatever mode the embedding program runs
// in. SSE arithmetic is always at its declared precision; only an x87 build has to set the
// precision field (control word 0x27F), which the saved environment restores.
class DeviceFloatingPointMode {
public:
    DeviceFloatingPointMode()
    {
#if defined(__x86_64__) && defined(__SSE2_MATH__)
        // Nested scopes (the mixer inside the renderer, 64 times a chunk) find the mode already
        // set: MXCSR with every exception masked, round to nearest, no flush-to-zero or
        // denormals-are-zero. Then there is nothing to switch or restore (only the status flags
        // raised inside stay raised, as they would under the caller's own scope).
        if ((__builtin_ia32_stmxcsr() & 0xFFC0u) == 0x1F80u) {
            switched_ = false;
            return;
        }
#endif
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
#if defined(__i386__) && defined(__GNUC__) && !defined(__SSE2_MATH__)
        const unsigned short controlWord = 0x27F;
        __asm__ volatile("fldcw %0" : : "m"(controlWord));
#endif
    }
    ~DeviceFloatingPointMode()
    {
        if (switched_)
            std::fesetenv(&saved_);
    }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
    std::fenv_t saved_;
    bool switched_ = true;
};

} // namespace tinysong

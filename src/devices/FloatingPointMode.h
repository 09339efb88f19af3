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
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
#if defined(__i386__) && defined(__GNUC__) && !defined(__SSE2_MATH__)
        const unsigned short controlWord = 0x27F;
        __asm__ volatile("fldcw %0" : : "m"(controlWord));
#endif
    }
    ~DeviceFloatingPointMode() { std::fesetenv(&saved_); }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
    std::fenv_t saved_;
};

} // namespace tinysong

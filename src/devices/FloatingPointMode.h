#pragma once

#include <cfenv>
#include <cstdint>

namespace tinysong {

#if defined(_WIN32) && defined(__i386__)
// The 32-bit Windows build keeps its double arithmetic on SSE2, but the C runtime's
// mathematics (sin, exp, pow) and every float return value still pass through the x87 unit,
// whose precision <cfenv> cannot set. Its device mode is control word 0x27F: round to nearest,
// 53-bit significand, all exceptions masked.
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
// exception masked (on 32-bit Windows also the x87 unit's 53-bit precision). The caller's mode
// is saved on entry and restored on exit, so rendering behaves the same whatever mode the
// embedding program runs in.
class DeviceFloatingPointMode {
public:
    DeviceFloatingPointMode()
    {
#if defined(_WIN32) && defined(__i386__)
        savedX87_ = x87ControlWord();
#endif
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
#if defined(_WIN32) && defined(__i386__)
        setX87ControlWord(deviceX87ControlWord);
#endif
    }
    ~DeviceFloatingPointMode()
    {
        std::fesetenv(&saved_);
#if defined(_WIN32) && defined(__i386__)
        setX87ControlWord(savedX87_);
#endif
    }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
    std::fenv_t saved_;
#if defined(_WIN32) && defined(__i386__)
    uint16_t savedX87_;
#endif
};

} // namespace tinysong

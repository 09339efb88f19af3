#pragma once

#include <cfenv>

namespace tinysong {

// Holds the device floating-point mode for one scope: round to nearest, every floating-point
// exception masked. The caller's mode is saved on entry and restored on exit, so rendering
// behaves the same whatever mode the embedding program runs in.
class DeviceFloatingPointMode {
public:
    DeviceFloatingPointMode()
    {
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
    }
    ~DeviceFloatingPointMode() { std::fesetenv(&saved_); }
    DeviceFloatingPointMode(const DeviceFloatingPointMode&) = delete;
    DeviceFloatingPointMode& operator=(const DeviceFloatingPointMode&) = delete;

private:
    std::fenv_t saved_;
};

} // namespace tinysong

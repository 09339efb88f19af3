#pragma once

#include "mix/StereoFrame.h"

#include <cmath>
#include <cstdint>

namespace tinysong {

// dst[i] += src[i]; nothing when either pointer is null (a channel that is off).
inline void addFrames(const StereoFrame* src, StereoFrame* dst, int32_t n)
{
    if (src == nullptr || dst == nullptr)
        return;
    for (int32_t i = 0; i < n; ++i) {
        dst[i].left = float(double(dst[i].left) + double(src[i].left));
        dst[i].right = float(double(dst[i].right) + double(src[i].right));
    }
}

// dst[i] += src[i] * gain, in double, stored as float; nothing when either pointer is null.
inline void addScaledFrames(const StereoFrame* src, StereoFrame* dst, int32_t n, double gain)
{
    if (src == nullptr || dst == nullptr)
        return;
    for (int32_t i = 0; i < n; ++i) {
        dst[i].left = float(double(dst[i].left) + double(src[i].left) * gain);
        dst[i].right = float(double(dst[i].right) + double(src[i].right) * gain);
    }
}

inline void clearFrames(StereoFrame* frames, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        frames[i] = StereoFrame{0.0f, 0.0f};
}

// The hard clip at the end of the master chain. A value that is not a number becomes -1, so
// a broken voice is heard as a stuck full-scale sample rather than passed on as NaN.
inline double clampUnit(double x)
{
    if (x <= -1.0 || std::isnan(x))
        return -1.0;
    if (x >= 1.0)
        return 1.0;
    return x;
}

} // namespace tinysong

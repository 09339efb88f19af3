#pragma once

#include "base/StereoFrame.h"

#include <cmath>
#include <cstdint>

namespace tinysong {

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

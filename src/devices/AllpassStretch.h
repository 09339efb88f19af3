#pragma once

#include "base/DenormalGuard.h"

#include <cstdint>

namespace tinysong {

// One step of a Schroeder allpass of gain 0.81 (the double 0.81): reads the delayed value from
// its slot, writes the slot's replacement, returns the output. The scaled input and the output
// are rounded to float; the value written passes the denormal guard.
[[gnu::always_inline]] inline float allpassStep(float& slot, float input)
{
    const float scaled = float(double(input) * -0.81);
    // The sum of two floats rounded to float: formed in float, the same bits as in double (the
    // double rounding is innocuous, see FloatLanes in StereoPair.h) without two conversions.
    const float output = slot + scaled;
    slot = storeGuarded(double(input) + double(output) * 0.81);
    return output;
}

// allpassStep over count samples in place, sample k against slot k of line. The two ranges
// must not overlap, and no slot is read after it was written: the stretch covers at most one
// pass around the ring. Runs as many samples at a time as the processor's vectors allow; every
// sample gets the same arithmetic, so the results are the same bits.
void runAllpassStretch(float* line, float* samples, int32_t count);

} // namespace tinysong

/*
 * Runs the allpass stretch through one loop that is built for several vector levels, and picks at
 * run time the widest level the processor reports: AVX-512, then AVX2, then the baseline. Each
 * version inlines the same loop, so the output bits do not depend on the choice.
 */
#include "devices/AllpassStretch.h"

#include "numeric/CpuFeatures.h"

namespace tinysong {

namespace {

// The __restrict promise lets the compiler vectorise the loop. Each target build below inlines
// this same body.
[[gnu::always_inline]] inline void stretch(float* __restrict line, float* __restrict samples, int32_t count)
{
    for (int32_t k = 0; k < count; ++k)
        samples[k] = allpassStep(line[k], samples[k]);
}

void stretchBaseline(float* line, float* samples, int32_t count)
{
    stretch(line, samples, count);
}

#if !defined(TINYSONG_SSE2_ONLY)

__attribute__((target("avx2"))) void stretchAvx2(float* line, float* samples, int32_t count)
{
    stretch(line, samples, count);
}

__attribute__((target("avx512f"))) void stretchAvx512(float* line, float* samples, int32_t count)
{
    stretch(line, samples, count);
}

#endif

using Stretch = void (*)(float*, float*, int32_t);

#if !defined(TINYSONG_SSE2_ONLY)
Stretch chooseStretch()
{
    if (cpuHas(CpuLevel::avx512))
        return stretchAvx512;
    if (cpuHas(CpuLevel::avx2))
        return stretchAvx2;
    return stretchBaseline;
}
#endif

} // namespace

void runAllpassStretch(float* line, float* samples, int32_t count)
{
#if defined(TINYSONG_SSE2_ONLY)
    // The baseline stretch is the only one built: nothing to choose, nothing to remember.
    stretchBaseline(line, samples, count);
#else
    // A function-local static is set up on the first call only, so the processor is queried once.
    static const Stretch chosen = chooseStretch();
    chosen(line, samples, count);
#endif
}

} // namespace tinysong

/*
 * Finds the processor's highest level once and keeps it in a function-local static, so later
 * calls, from any thread, only read it.
 */
#include "numeric/CpuFeatures.h"

namespace tinysong {

namespace {

CpuLevel askProcessor()
{
#if defined(TINYSONG_SSE2_ONLY) || !(defined(__x86_64__) || defined(__i386__))
    return CpuLevel::baseline;
#else
    __builtin_cpu_init(); // needed when asked from a static constructor, harmless otherwise
    // A processor without both AVX2 and FMA stays at baseline; AVX-512 is not checked then.
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
        return CpuLevel::baseline;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return CpuLevel::avx512;
    return CpuLevel::avx2;
#endif
}

} // namespace

CpuLevel cpuLevel()
{
    static const CpuLevel level = askProcessor();
    return level;
}

} // namespace tinysong

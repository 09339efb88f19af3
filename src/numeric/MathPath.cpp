/*
 * Tells which start-up math paths the build and processor can run, and picks the fastest once,
 * keeping it in a function-local static.
 */
#include "numeric/MathPath.h"

#include "numeric/CpuFeatures.h"
#include "numeric/VectorMath.h"

namespace tinysong {

bool mathPathAvailable(MathPath path)
{
    switch (path) {
    case MathPath::plain:
        return true;
    case MathPath::vector:
#if defined(TINYSONG_VECTOR_MATH)
        // The vector path needs only the build's vector math; SSE2 is part of every x86-64
        // processor.
        return true;
#else
        return false;
#endif
    // cpuHas answers baseline in a build without processor dispatch (TINYSONG_SSE2_ONLY).
    case MathPath::avx2:
#if defined(TINYSONG_VECTOR_MATH)
        return cpuHas(CpuLevel::avx2);
#else
        return false;
#endif
    case MathPath::avx512:
#if defined(TINYSONG_VECTOR_MATH)
        return cpuHas(CpuLevel::avx512);
#else
        return false;
#endif
    }
    // Reached only for a value outside the four named paths.
    return false;
}

MathPath fastestMathPath()
{
    // The baseline vector path is never picked: without AVX2 the choice is plain.
    static const MathPath fastest = mathPathAvailable(MathPath::avx512) ? MathPath::avx512
                                    : mathPathAvailable(MathPath::avx2) ? MathPath::avx2
                                                                        : MathPath::plain;
    return fastest;
}

} // namespace tinysong

#include "mix/PolyphaseKernels.h"
#include "numeric/CpuFeatures.h"
#include "numeric/MathPath.h"
#include "numeric/VectorMath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace tinysong;

namespace {

// Every part that picks its code by processor reads the same level: the mixer's kernel and the
// start-up math take the highest path the level allows, and no path beyond it is offered.
TEST(CpuFeatures, everyChoiceFollowsTheOneLevel)
{
    const CpuLevel level = cpuLevel();
    EXPECT_EQ(cpuLevel(), level) << "the level is asked once and kept";
    EXPECT_TRUE(cpuHas(CpuLevel::baseline));
    EXPECT_EQ(cpuHas(CpuLevel::avx512), level == CpuLevel::avx512);
    EXPECT_EQ(cpuHas(CpuLevel::avx2), level != CpuLevel::baseline);

    struct Expected {
        CpuLevel level;
        const char* kernel;
        MathPath math;
    };
    const Expected table[] = {
        {CpuLevel::baseline, "sse2", MathPath::plain},
        {CpuLevel::avx2, "avx2", MathPath::avx2},
        {CpuLevel::avx512, "avx512", MathPath::avx512},
    };
    for (const Expected& row : table) {
        if (row.level != level)
            continue;
#if defined(TINYSONG_VECTOR_MATH)
        EXPECT_EQ(fastestMathPath(), row.math);
        EXPECT_EQ(mathPathAvailable(MathPath::avx2), cpuHas(CpuLevel::avx2));
        EXPECT_EQ(mathPathAvailable(MathPath::avx512), cpuHas(CpuLevel::avx512));
#endif
#if !defined(TINYSONG_EXACT_DOT) && !defined(TINYSONG_SSE2_ONLY)
        if (std::getenv("TINYSONG_KERNEL") == nullptr) {
            EXPECT_EQ(std::string(polyphaseKernel().name), row.kernel);
        }
#endif
    }
}

} // namespace

#pragma once

#include "base/StereoFrame.h"
#include "numeric/CpuFeatures.h"

#include <cstdint>

// The mixer's hot loop: reading a sample plane through the filter bank, frame after frame.
//
// Several kernels render the same frames. The exact kernels sum each 128-tap dot product in
// its fixed block order, so their output is bit-identical to polyphaseRead: the reference one
// calls polyphaseRead for every frame, the SSE2 one keeps the order with vectors (blocks side
// by side in the lanes). The fast SSE2, AVX2 and AVX-512 kernels sum the same products in
// another order (several lanes and accumulators at once; the wide ones with fused
// multiply-adds), which changes the result only within float rounding, and share each coefficient load between the two neighbouring phase rows and,
// for stereo samples, between both planes. The mixer uses polyphaseKernel(): AVX-512 or AVX2
// where the processor has it, else SSE2 (TINYSONG_KERNEL=sse2, avx2 or avx512 in the environment
// asks for one by name); or, when the project is built with TINYSONG_EXACT_DOT, the exact SSE2
// kernel. A build with TINYSONG_SSE2_ONLY (the small Windows program) has the SSE2 kernels only.

namespace tinysong {

// Renders count frames (count >= 1) of a sampled voice through filter class q into out,
// starting at read position (32.32: frame index in the high half, fraction in the low half)
// and advancing by step after every frame. planeRight null means a mono sample: the left
// plane's value goes to both sides. The planes must hold frames i - 64 .. i + 64 around every
// read position. Returns the position after the last frame.
using PolyphasePass = uint64_t (*)(const float* planeLeft, const float* planeRight, int q, uint64_t position,
                                   uint64_t step, StereoFrame* out, int32_t count);

struct PolyphaseKernel {
    const char* name;
    PolyphasePass renderPass;
    float (*dot)(const float* samples, const float* row); // one 128-tap dot product
};

PolyphaseKernel exactPolyphaseKernel(); // the reference: polyphaseRead per frame
PolyphaseKernel exactSse2PolyphaseKernel();
PolyphaseKernel sse2PolyphaseKernel();
#if !defined(TINYSONG_SSE2_ONLY)
PolyphaseKernel avx2PolyphaseKernel(); // only to be run where cpuHas(CpuLevel::avx2)
PolyphaseKernel avx512PolyphaseKernel(); // only to be run where cpuHas(CpuLevel::avx512)
#endif

// The kernel the mixer uses, chosen once.
const PolyphaseKernel& polyphaseKernel();

} // namespace tinysong

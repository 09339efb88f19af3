#pragma once

// What the processor offers beside the x86-64 baseline (SSE2), asked once and kept. Every
// choice of code by processor goes through here (the mixer's kernels, the start-up math, the
// reverb's allpass stretch), so that one level means one thing everywhere.
//
// A level is a promise about the processor that any function compiled for that level may rely
// on; such a function is compiled for some of the level's subsets, never for more:
//   avx2    AVX2 and FMA. The mixer's wide kernels use fused multiply-adds; the start-up
//           math and the allpass stretch use AVX2 alone.
//   avx512  AVX-512 F, DQ and VL, and everything avx2 promises. The kernels and the stretch
//           use F (sixteen float lanes); the start-up math uses DQ and VL (four double lanes
//           with comparisons into mask registers and 64-bit integer conversions).
// A processor with only part of a level (AVX-512 F without DQ and VL, as the Xeon Phi had;
// AVX2 without FMA) gets the level below. The compiler's check behind it asks CPUID and, for
// the wide registers, whether the operating system saves them (XGETBV).
//
// A build with TINYSONG_SSE2_ONLY (the small Windows program) has baseline code only and never
// asks the processor.

namespace tinysong {

enum class CpuLevel { baseline, avx2, avx512 };

// The highest level this processor supports. Cheap after the first call; may be called from
// static constructors and from several threads.
CpuLevel cpuLevel();

inline bool cpuHas(CpuLevel level)
{
    return cpuLevel() >= level;
}

} // namespace tinysong

#pragma once

// Which code computes the start-up tables built on VectorMath.h: the plain chain with the C
// library's functions, or four-lane vectors: on baseline x86-64 (SSE2), in AVX2 registers, or
// with AVX-512's instructions (more registers, comparisons into mask registers; still four
// lanes). All give the same bits; the choice only changes the speed.

namespace tinysong {

enum class MathPath { plain, vector, avx2, avx512 };

// The fastest path this processor runs: AVX-512 or AVX2 where it has them (numeric/CpuFeatures.h
// says what each level holds), else the plain chain (on SSE2 alone the vectors do not gain on the C library).
MathPath fastestMathPath();

// Whether this build and processor can run the path (plain always can).
bool mathPathAvailable(MathPath path);

} // namespace tinysong

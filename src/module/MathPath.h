#pragma once

// Which code computes the start-up tables built on VectorMath.h: the plain chain with the C
// library's functions, the four-lane vectors on baseline x86-64 (SSE2), or the same vectors
// with AVX2 registers. All three give the same bits; the choice only changes the speed.

namespace tinysong {

enum class MathPath { plain, vector, avx2 };

// The fastest path this processor runs: AVX2 where it has it, else the baseline vectors on
// x86-64, else (32-bit builds) the plain chain.
MathPath fastestMathPath();

// Whether this build and processor can run the path (plain always can).
bool mathPathAvailable(MathPath path);

} // namespace tinysong

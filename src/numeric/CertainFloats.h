#pragma once

// The one driver of the start-up tables whose every value is a short double chain rounded to
// float once (the filter coefficients' windowed sincs, the partial streams' sine
// contributions): blocks of sixteen values in four vectors of four lanes, a fast first guess
// per block (numeric/VectorMath.h), every value kept where its rounding to float is provably
// the plain chain's and computed the plain way where it is not; and the choice of the path
// (MathPath) that runs it. The chains themselves come in as a math object:
//
//   struct Math {
//       // The plain chain for value k. False rejects the input (every path then returns false).
//       bool plain(int k, float& result) const;
//       // The first guesses of the block of values first .. first + values - 1 (values < 16
//       // only for the last block): value[v][l] for value first + 4v + l. usable arrives all
//       // set; lanes whose guess the fast math cannot vouch for are cleared.
//       void guess(int first, int values, FourDoubles (&value)[4], FourWords (&usable)[4]) const;
//   };
//
// Both are always inlined into the driver, which is compiled once per path, so the chains run
// with that path's instructions and no 32-byte vector crosses a call boundary.

#include "numeric/MathPath.h"
#include "numeric/VectorMath.h"

namespace tinysong {

#if defined(TINYSONG_VECTOR_MATH)

namespace vectormath {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr int blockVectors = 4; // four vectors of four values side by side
constexpr int blockValues = 4 * blockVectors;

// The block's part of an input array: in place where the block is whole; a short last block
// is copied out into tail, with pad (a harmless value, never stored) after its end.
template <typename T>
[[gnu::always_inline]] inline const T* blockInput(const T* data, int first, int values, T pad, T (&tail)[blockValues])
{
    if (values == blockValues)
        return data + first;
    for (int k = 0; k < blockValues; ++k)
        tail[k] = k < values ? data[first + k] : pad;
    return tail;
}

// The block's values as four vectors.
template <typename Vector, typename T>
[[gnu::always_inline]] inline void loadBlock(const T* block, Vector (&vectors)[blockVectors])
{
    for (int v = 0; v < blockVectors; ++v)
        __builtin_memcpy(&vectors[v], block + 4 * v, sizeof vectors[v]);
}

template <typename Math>
[[gnu::always_inline]] inline bool certainFloatBlocks(const Math& math, float* out, int count, double margin,
                                                      int& plain)
{
    int recomputed = 0;
    for (int first = 0; first < count; first += blockValues) {
        const int values = count - first < blockValues ? count - first : blockValues;
        FourDoubles value[blockVectors];
        FourWords usable[blockVectors];
        for (int v = 0; v < blockVectors; ++v)
            usable[v] = FourWords{-1, -1, -1, -1};
        math.guess(first, values, value, usable);
        if (!storeCertainFloats(value, usable, out + first, values, margin, recomputed,
                                [&](int k) { return math.plain(first + k, out[first + k]); }))
            return false;
    }
    plain += recomputed;
    return true;
}

template <typename Math> bool certainFloatsBaseline(const Math& math, float* out, int count, double margin, int& plain)
{
    return certainFloatBlocks(math, out, count, margin, plain);
}

template <typename Math>
__attribute__((target("avx2,tune=haswell"))) bool certainFloatsAvx2(const Math& math, float* out, int count,
                                                                    double margin, int& plain)
{
    return certainFloatBlocks(math, out, count, margin, plain);
}

template <typename Math>
__attribute__((target("avx512f,avx512dq,avx512vl,tune=skylake-avx512"))) bool certainFloatsAvx512(const Math& math,
                                                                                                  float* out, int count,
                                                                                                  double margin,
                                                                                                  int& plain)
{
    return certainFloatBlocks(math, out, count, margin, plain);
}

#pragma GCC diagnostic pop

} // namespace vectormath

#endif

// Writes count values of math into out on path (which must be available), with margin as the
// rounding margin of the first guesses (vectormath::roundingMargin unless a test widens it).
// plain is increased by the number of values computed the plain way. False when math.plain
// rejected a value (out is then partly written, plain unchanged).
template <typename Math>
bool computeCertainFloats(MathPath path, double margin, const Math& math, float* out, int count, int& plain)
{
    int recomputed = count;
    bool accepted = true;
    switch (path) {
#if defined(TINYSONG_VECTOR_MATH)
    case MathPath::avx512:
        recomputed = 0;
        accepted = vectormath::certainFloatsAvx512(math, out, count, margin, recomputed);
        break;
    case MathPath::avx2:
        recomputed = 0;
        accepted = vectormath::certainFloatsAvx2(math, out, count, margin, recomputed);
        break;
    case MathPath::vector:
        recomputed = 0;
        accepted = vectormath::certainFloatsBaseline(math, out, count, margin, recomputed);
        break;
#endif
    default:
        (void)margin;
        for (int k = 0; k < count && accepted; ++k)
            accepted = math.plain(k, out[k]);
    }
    if (accepted)
        plain += recomputed;
    return accepted;
}

} // namespace tinysong

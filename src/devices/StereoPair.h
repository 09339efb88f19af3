#pragma once

#include "devices/DenormalGuard.h"
#include "mix/StereoFrame.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tinysong {

// Both sides of a frame as two doubles in one vector register. The devices run the same
// recursive arithmetic on the left and the right side independently, so one instruction serves
// both; each lane is the very IEEE operation the scalar code performs on that side (no lane
// ever mixes with the other), so the results are the same bits. Only plain +, -, * and the
// conversions are used: no fused multiply-adds, no reordering.
typedef double StereoPair __attribute__((vector_size(16)));
typedef float StereoFloats __attribute__((vector_size(8)));
typedef int64_t StereoPairBits __attribute__((vector_size(16)));

inline StereoPair splat(double value)
{
    return StereoPair{value, value};
}

// A frame's floats as doubles (exact).
[[gnu::always_inline]] inline StereoPair widen(const StereoFrame& frame)
{
#if defined(__SSE2__)
    // One 8-byte load and one conversion.
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&frame))));
#else
    StereoFloats floats;
    std::memcpy(&floats, &frame, sizeof floats);
    return __builtin_convertvector(floats, StereoPair);
#endif
}

// Each lane rounded to float (to nearest, as float(double) does).
[[gnu::always_inline]] inline StereoFrame narrow(StereoPair value)
{
    StereoFrame frame;
#if defined(__SSE2__)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&frame), _mm_castps_si128(_mm_cvtpd_ps(value)));
#else
    const StereoFloats floats = __builtin_convertvector(value, StereoFloats);
    std::memcpy(&frame, &floats, sizeof frame);
#endif
    return frame;
}

// The value a float store and reload gives: rounded to float, widened again.
[[gnu::always_inline]] inline StereoPair roundedToFloat(StereoPair value)
{
#if defined(__SSE2__)
    return _mm_cvtps_pd(_mm_cvtpd_ps(value));
#else
    return widen(narrow(value));
#endif
}

// Both sides of a frame as floats in a register, for sums of two floats. A float sum of two
// floats rounds the exact sum once; the double sum rounded to float rounds it twice, but double
// carries more than twice float's precision, so the second rounding always lands where the
// first alone would (double rounding is innocuous for +, -, * and / then), and infinities,
// signed zeros, NaN and the overflow to infinity come out alike. So float(double(a) +
// double(b)) is exactly a + b in float, without the two conversions. This does not hold for a
// product added in double (a + b * 4 keeps b * 4 beyond float's range): those stay in double.
#if defined(__SSE2__)
typedef __m128 FloatLanes; // lanes 0 and 1: left and right

[[gnu::always_inline]] inline FloatLanes loadFloats(const StereoFrame& frame)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&frame)));
}

[[gnu::always_inline]] inline FloatLanes addFloats(FloatLanes a, FloatLanes b)
{
    return _mm_add_ps(a, b);
}

[[gnu::always_inline]] inline StereoPair widenFloats(FloatLanes floats)
{
    return _mm_cvtps_pd(floats);
}

[[gnu::always_inline]] inline void storeFloats(StereoFrame& frame, FloatLanes floats)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&frame), _mm_castps_si128(floats));
}
#else
typedef StereoFrame FloatLanes;

inline FloatLanes loadFloats(const StereoFrame& frame)
{
    return frame;
}

inline FloatLanes addFloats(FloatLanes a, FloatLanes b)
{
    return {a.left + b.left, a.right + b.right};
}

inline StereoPair widenFloats(FloatLanes floats)
{
    return widen(floats);
}

inline void storeFloats(StereoFrame& frame, FloatLanes floats)
{
    frame = floats;
}
#endif

// storeGuarded on both lanes: 1e-18 added and subtracted in double, then rounded to float.
[[gnu::always_inline]] inline StereoFrame narrowGuarded(StereoPair value)
{
    const StereoPair offset = splat(double(denormalGuardOffset));
    return narrow((value + offset) - offset);
}

[[gnu::always_inline]] inline StereoPair guardedToFloat(StereoPair value)
{
    const StereoPair offset = splat(double(denormalGuardOffset));
    return roundedToFloat((value + offset) - offset);
}

// |value| on both lanes: the sign bit cleared, as fabs does.
[[gnu::always_inline]] inline StereoPair magnitude(StereoPair value)
{
    const StereoPairBits noSign = {INT64_MAX, INT64_MAX};
    return StereoPair(StereoPairBits(value) & noSign);
}

} // namespace tinysong

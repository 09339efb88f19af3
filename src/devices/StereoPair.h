#pragma once

#include "base/DenormalGuard.h"
#include "base/StereoFrame.h"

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
typedef int64_t StereoPairBits __attribute__((vector_size(16)));

// Both sides as floats in a register (lanes 0 and 1). Two uses:
// - A value rounded to float is kept in both forms, so what is stored or summed as float needs
//   no second conversion.
// - A sum or difference of two floats is formed in float arithmetic. It rounds the exact result
//   once; the double result rounded to float rounds it twice, but double carries more than twice
//   float's precision, so the second rounding lands where the first alone would (double rounding
//   is innocuous for +, -, * and / then), and infinities, signed zeros, NaN and the overflow to
//   infinity come out alike. So float(double(a) + double(b)) is a + b in float, bit for bit.
//   This does not hold for a product added in double (in a + b * 4, b * 4 may lie beyond
//   float's range while the sum does not): those sums stay in double.
#if defined(__SSE2__)
typedef __m128 FloatLanes; // lanes 0 and 1 for one frame, 0..3 for two

[[gnu::always_inline]] inline FloatLanes loadFloats(const StereoFrame& frame)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&frame)));
}

[[gnu::always_inline]] inline void storeFloats(StereoFrame& frame, FloatLanes floats)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&frame), _mm_castps_si128(floats));
}

[[gnu::always_inline]] inline FloatLanes addFloats(FloatLanes a, FloatLanes b)
{
    return _mm_add_ps(a, b);
}

[[gnu::always_inline]] inline FloatLanes mulFloats(FloatLanes a, float gain)
{
    return _mm_mul_ps(a, _mm_set1_ps(gain));
}

// Two consecutive frames' floats in one register, for the loops without recursion.
constexpr int32_t framesPerFloatLanes = 2;

[[gnu::always_inline]] inline FloatLanes loadFrames(const StereoFrame* frames)
{
    return _mm_loadu_ps(&frames->left);
}

[[gnu::always_inline]] inline void storeFrames(StereoFrame* frames, FloatLanes floats)
{
    _mm_storeu_ps(&frames->left, floats);
}

// Exact (the same as in double).
[[gnu::always_inline]] inline StereoPair widenFloats(FloatLanes floats)
{
    return _mm_cvtps_pd(floats);
}

// Each lane rounded to float, to nearest, as float(double) does.
[[gnu::always_inline]] inline FloatLanes toFloats(StereoPair value)
{
    return _mm_cvtpd_ps(value);
}
#else
typedef StereoFrame FloatLanes;

inline FloatLanes loadFloats(const StereoFrame& frame)
{
    return frame;
}

inline void storeFloats(StereoFrame& frame, FloatLanes floats)
{
    frame = floats;
}

inline FloatLanes addFloats(FloatLanes a, FloatLanes b)
{
    return {a.left + b.left, a.right + b.right};
}

inline FloatLanes mulFloats(FloatLanes a, float gain)
{
    return {a.left * gain, a.right * gain};
}

constexpr int32_t framesPerFloatLanes = 1;

inline FloatLanes loadFrames(const StereoFrame* frames)
{
    return *frames;
}

inline void storeFrames(StereoFrame* frames, FloatLanes floats)
{
    *frames = floats;
}

inline StereoPair widenFloats(FloatLanes floats)
{
    return StereoPair{double(floats.left), double(floats.right)};
}

inline FloatLanes toFloats(StereoPair value)
{
    FloatLanes floats{float(value[0]), float(value[1])};
    // The floats pass through memory: GCC 12's vectoriser was seen to merge this rounding with
    // the widening that follows it into nothing, keeping the double.
    __asm__("" : "+m"(floats));
    return floats;
}
#endif

inline StereoPair splat(double value)
{
    return StereoPair{value, value};
}

// A frame's floats as doubles (exact).
[[gnu::always_inline]] inline StereoPair widen(const StereoFrame& frame)
{
    return widenFloats(loadFloats(frame));
}

// Each lane rounded to float.
[[gnu::always_inline]] inline StereoFrame narrow(StereoPair value)
{
    StereoFrame frame;
    storeFloats(frame, toFloats(value));
    return frame;
}

// The value a float store and reload gives: rounded to float, widened again.
[[gnu::always_inline]] inline StereoPair roundedToFloat(StereoPair value)
{
    return widenFloats(toFloats(value));
}

// storeGuarded's sum before the rounding: 1e-18 added and subtracted in double.
[[gnu::always_inline]] inline StereoPair guarded(StereoPair value)
{
    const StereoPair offset = splat(double(denormalGuardOffset));
    return (value + offset) - offset;
}

// storeGuarded on both lanes, as a frame.
[[gnu::always_inline]] inline StereoFrame narrowGuarded(StereoPair value)
{
    return narrow(guarded(value));
}

// storeGuarded on both lanes, widened again.
[[gnu::always_inline]] inline StereoPair guardedToFloat(StereoPair value)
{
    return roundedToFloat(guarded(value));
}

// The same roundings for one side held as a double: a block's step is written once, as a
// template over its lanes, and serves one side (double) and both sides (StereoPair) alike.
[[gnu::always_inline]] inline double roundedToFloat(double value)
{
    return double(float(value));
}

[[gnu::always_inline]] inline double guardedToFloat(double value)
{
    return double(storeGuarded(value));
}

// |value| on both lanes: the sign bit cleared, as fabs does.
[[gnu::always_inline]] inline StereoPair magnitude(StereoPair value)
{
    const StereoPairBits noSign = {INT64_MAX, INT64_MAX};
    return StereoPair(StereoPairBits(value) & noSign);
}

} // namespace tinysong

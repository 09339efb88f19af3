#pragma once

#include <cstdint>

// The filter bank's classes by pitch step: one class per semitone of pitch ratio, 1 up to
// 2^(127/12). A voice's class follows from its step alone, so the replay sets it whenever the
// step changes; what each class holds (its coefficients) is the filter bank's business
// (mix/FilterBank.h), which fills the bounds when it is prepared.

namespace tinysong {

constexpr int filterClassCount = 128; // one per semitone of pitch ratio, 1 up to 2^(127/12)

// A step of exactly 1.0 in 32.32: a sample played at its own rate, which the mixer interpolates
// linearly, reading no class.
constexpr int64_t oneFrame = int64_t(1) << 32;

// The pitch ratio of class q: 2^(q/12).
double classRatio(int q);

// Upper pitch-step bound of each class in 32.32 fixed point: 2^(q/12) * 2^32, rounded. Set by
// setFilterClassSteps, which prepareFilterBank runs once, before any voice gets a class.
extern int64_t filterBankSteps[filterClassCount];
void setFilterClassSteps();

// The lowest class whose bound is at least step; 0 when the step exceeds every bound.
int filterClassForStep(int64_t step);

} // namespace tinysong

#pragma once

// Computing the coefficients of filter classes; which classes, and where they go, the class
// store (FilterBank.cpp) decides.

#include "mix/MirroredTable.h"
#include "replay/FilterClassSteps.h"

namespace tinysong {

// Writes part of each listed class classes[k] into classTables[k] on threadCount threads (0:
// one per core).
void computeClassParts(float* const* classTables, const int* classes, int count, int threadCount,
                       filtertable::TablePart part);

// Writes part of class q into classTable on the calling thread.
void computeClassHere(float* classTable, int q, filtertable::TablePart part);

} // namespace tinysong

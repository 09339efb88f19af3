#include "mix/FilterClasses.h"

#include "base/FloatingPointMode.h"
#include "base/OwnedArray.h"
#include "mix/WindowPrototype.h"
#include "mix/WindowedSinc.h"
#include "numeric/ParallelTasks.h"

#include <cmath>

namespace tinysong {

using namespace filtertable;

namespace {

constexpr double pi = 3.141592653589793;

int threadsFor(int threadCount)
{
    return threadCount > 0 ? threadCount : coreCount();
}

// One phase group of one class. The distances and arguments are plain double arithmetic; the
// windowed sincs come from windowedSincs, which gives every coefficient the bits of the plain
// formula with the C library's sin.
void computeClassGroup(float* classTable, const float* window, double inverseRatio, int group,
                       TablePart part = TablePart::whole)
{
    auto computeTaps = [&](float* row, int p, int jBegin, int jEnd) {
        alignas(64) double distancePi[filterTapCount];
        alignas(64) double argument[filterTapCount];
        for (int j = jBegin; j < jEnd; ++j) {
            distancePi[j] = pi * tapDistance(p, j);
            argument[j] = distancePi[j] * inverseRatio; // the argument pi * d * (1/r)
        }
        const float* windowRow = window + int64_t(p) * filterTapCount;
        windowedSincs(argument + jBegin, distancePi + jBegin, windowRow + jBegin, row + jBegin, jEnd - jBegin);
        // d itself is exact, so |d| < 1e-10 only at the centre tap of phase 2048 (where the
        // sinc above divided 0 by 0): there the sinc is its limit 1/r.
        constexpr int centreTap = filterTapCount / 2;
        if (p == halfPhase && jBegin <= centreTap && centreTap < jEnd)
            row[centreTap] = float(double(windowRow[centreTap]) * inverseRatio);
    };
    fillMirroredGroup(classTable, group, computeTaps, part);
}

} // namespace

void computeClassParts(float* const* classTables, const int* classes, int count, int threadCount, TablePart part)
{
    const float* window = windowPrototype();
    OwnedArray<double> inverseRatios{size_t(count)};
    for (int k = 0; k < count; ++k)
        inverseRatios[k] = 1.0 / classRatio(classes[k]);
    runTasks(count * phaseGroupCount, threadsFor(threadCount), [&](int task) {
        const int k = task / phaseGroupCount;
        computeClassGroup(classTables[k], window, inverseRatios[k], task % phaseGroupCount, part);
    });
}

void computeClassHere(float* classTable, int q, TablePart part)
{
    DeviceFloatingPointMode mode;
    const double inverseRatio = 1.0 / classRatio(q);
    for (int group = 0; group < phaseGroupCount; ++group)
        computeClassGroup(classTable, windowPrototype(), inverseRatio, group, part);
}

void computeFilterClasses(float* bank, const int* classes, int count, int threadCount)
{
    float* classTables[filterClassCount];
    for (int k = 0; k < count; ++k)
        classTables[k] = bank + classes[k] * filterClassSize;
    computeClassParts(classTables, classes, count, threadCount, TablePart::whole);
}

} // namespace tinysong

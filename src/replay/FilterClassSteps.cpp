#include "replay/FilterClassSteps.h"

#include <algorithm>
#include <cmath>

namespace tinysong {

int64_t filterBankSteps[filterClassCount];

double classRatio(int q)
{
    return q == 0 ? 1.0 : std::pow(2.0, q / 12.0);
}

void setFilterClassSteps()
{
    for (int q = 0; q < filterClassCount; ++q) {
        // r * 2^32 rounded to the nearest integer, halves to even.
        filterBankSteps[q] = int64_t(std::nearbyint(classRatio(q) * 4294967296.0));
    }
}

int filterClassForStep(int64_t step)
{
    // The bounds ascend, so the first class whose bound is at least the step is a lower bound.
    const int64_t* bound = std::lower_bound(filterBankSteps, filterBankSteps + filterClassCount, step);
    if (bound == filterBankSteps + filterClassCount)
        return 0; // beyond the last class: ratios above 2^(127/12)
    return int(bound - filterBankSteps);
}

} // namespace tinysong

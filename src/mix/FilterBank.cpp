#include "mix/FilterBank.h"

namespace tinysong {

// Placeholder until the filter bank lands.
int64_t filterBankSteps[filterClassCount];

void buildFilterBank() {}

const float* filterRow(int, int)
{
    alignas(16) static float zeroRow[filterTapCount];
    return zeroRow;
}

int filterClassForStep(int64_t)
{
    return 0;
}

float polyphaseRead(const float*, int32_t, uint32_t, int)
{
    return 0.0f;
}

float dot128(const float* samples, const float* row)
{
    float total = 0.0f;
    for (int block = 0; block < 16; ++block) {
        float sum = 0.0f;
        for (int j = 0; j < 8; ++j)
            sum += samples[block * 8 + j] * row[block * 8 + j];
        total += sum;
    }
    return total;
}

double besselI0(double)
{
    return 1.0;
}

} // namespace tinysong

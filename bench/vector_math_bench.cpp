// The start-up tables' sine chains on each path: the plain chain with the C library's sin and
// exp2, and the vector paths that keep their own value wherever it provably rounds to the same
// float. Figures are per value (items per second), on rows of 128 as the filter bank asks for
// them and batches of 256 as the partial streams do.

#include "mix/WindowedSinc.h"
#include "module/PartialSineValues.h"
#include "numeric/MathPath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace tinysong;

namespace {

constexpr int valueCount = 1 << 14; // in the first-level caches, as a row is
constexpr double defaultMargin = 0x1p-36;

const MathPath paths[] = {MathPath::plain, MathPath::vector, MathPath::avx2, MathPath::avx512};

void BM_WindowedSincs(benchmark::State& state)
{
    const MathPath path = paths[state.range(0)];
    if (!mathPathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    // The arguments of class 7, phases 0 onwards: pi d (1/r) with d = j - 63.5 - p/4096.
    std::vector<double> argument(valueCount), distancePi(valueCount);
    std::vector<float> window(valueCount), out(valueCount);
    const double inverseRatio = 1.0 / std::pow(2.0, 7 / 12.0);
    for (int k = 0; k < valueCount; ++k) {
        const int p = k / 128, j = k % 128;
        distancePi[size_t(k)] = 3.141592653589793 * (double(j) - (p * 0.000244140625 - 0.5) - 64.0);
        argument[size_t(k)] = distancePi[size_t(k)] * inverseRatio;
        window[size_t(k)] = 0.5f;
    }
    for (auto _ : state) {
        for (int first = 0; first < valueCount; first += 128)
            windowedSincsOn(path, defaultMargin, argument.data() + first, distancePi.data() + first,
                            window.data() + first, out.data() + first, 128);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * valueCount);
}
BENCHMARK(BM_WindowedSincs)->DenseRange(0, 3)->ArgName("path");

void BM_PartialSineValues(benchmark::State& state)
{
    const MathPath path = paths[state.range(0)];
    if (!mathPathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    std::vector<double> theta(valueCount), exponent(valueCount);
    std::vector<float> out(valueCount);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> phase(-3.141592653589793, 3.141592653589793);
    std::uniform_real_distribution<double> level(0.00001, 100.0);
    for (int k = 0; k < valueCount; ++k) {
        theta[size_t(k)] = phase(random);
        exponent[size_t(k)] = 0.05 * level(random) * 3.321928094887362;
    }
    for (auto _ : state) {
        for (int first = 0; first < valueCount; first += 256)
            partialSineValuesOn(path, defaultMargin, theta.data() + first, exponent.data() + first, 0.00001,
                                1.0 / 256.0, out.data() + first, 256, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * valueCount);
}
BENCHMARK(BM_PartialSineValues)->DenseRange(0, 3)->ArgName("path");

} // namespace

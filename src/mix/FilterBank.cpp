#include "mix/FilterBank.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tinysong {

int64_t filterBankSteps[filterClassCount];

namespace {

constexpr double pi = 3.141592653589793;
constexpr double phaseScale = 0.000244140625; // 1 / 4096
constexpr int halfPhase = filterPhaseCount / 2;
constexpr int phaseGroupCount = 16; // the unit of parallel work: 1/16 of a class

alignas(64) float windowTable[filterPhaseCount * filterTapCount];
std::once_flag windowOnce;

float* bankStorage; // 256 MB, allocated on the first build and never released
bool classBuilt[filterClassCount];
bool bankBuilt;

// Distance of tap j from the evaluation point at phase p: j - 63.5 - p/4096. Every step is
// exact in double (at most 12 fraction bits), so mirrored taps give exactly negated distances.
inline double tapDistance(int p, int j)
{
    return double(j) - (p * phaseScale - 0.5) - 64.0;
}

int threadsFor(int threadCount)
{
    if (threadCount > 0)
        return threadCount;
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs task(0 .. taskCount-1) on threadCount threads (the calling thread is one of them).
template <typename Task> void runTasks(int taskCount, int threadCount, const Task& task)
{
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int t = next.fetch_add(1); t < taskCount; t = next.fetch_add(1))
            task(t);
    };
    const int helpers = std::min(threadCount, taskCount) - 1;
    std::vector<std::thread> threads;
    threads.reserve(std::max(helpers, 0));
    for (int k = 0; k < helpers; ++k) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones running (and this one) do the rest
        }
    }
    worker();
    for (std::thread& thread : threads)
        thread.join();
}

// Fills the phases of one group of a 4096 x 128 table whose rows are mirror images: tap j of
// phase p stands at distance d, tap 128 - j of phase 4096 - p at exactly -d (p in 1..4095,
// j in 1..127); row 0 mirrors onto itself as j <-> 127 - j, row 2048 as j <-> 128 - j. The
// window depends on d only through x * x, the sinc is sin(-a) / (-b) == sin(a) / b because the
// C library's sine is exactly odd (it works on |x| and copies the sign back; the bit-for-bit
// tests against the plain formula keep watch over that). So each mirrored value is computed
// once and copied, which halves the sines. Only tap 0 of the rows above 2048 has no partner
// and is computed directly. Group g covers phases 128*g .. 128*g + 127 and their mirrors; the
// last group also covers phase 2048.
template <typename TapRange> void fillMirroredGroup(float* table, int group, const TapRange& computeTaps)
{
    const int first = group * (halfPhase / phaseGroupCount);
    const int last = (group == phaseGroupCount - 1) ? halfPhase : first + halfPhase / phaseGroupCount - 1;
    for (int p = first; p <= last; ++p) {
        float* row = table + int64_t(p) * filterTapCount;
        if (p == 0) {
            computeTaps(row, p, 0, 64);
            for (int j = 0; j < 64; ++j)
                row[127 - j] = row[j];
        } else if (p == halfPhase) {
            computeTaps(row, p, 0, 65);
            for (int j = 1; j < 64; ++j)
                row[128 - j] = row[j];
        } else {
            computeTaps(row, p, 0, filterTapCount);
            float* mirror = table + int64_t(filterPhaseCount - p) * filterTapCount;
            computeTaps(mirror, filterPhaseCount - p, 0, 1);
            for (int j = 1; j < filterTapCount; ++j)
                mirror[128 - j] = row[j];
        }
    }
}

// The Kaiser beta for a stop-band attenuation of 24 bits.
double kaiserBeta()
{
    // log10 formed as ln(x) * 0.4342944819: A = 144.49439791762904.
    const double attenuation = -20.0 * (std::log(std::pow(2.0, -24.0)) * 0.4342944819);
    if (attenuation > 50.0)
        return 0.1102 * (attenuation - 8.7); // 14.964542650522723
    if (attenuation > 21.0)
        return 0.5842 * std::pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
    return 0.0;
}

void buildWindowTable()
{
    const double beta = kaiserBeta();
    const double i0Beta = besselI0(beta);
    auto computeTaps = [&](float* row, int p, int jBegin, int jEnd) {
        for (int j = jBegin; j < jEnd; ++j) {
            const double x = tapDistance(p, j) * 0.015625;
            double w = 0.0;
            if (std::fabs(x) < 1.0)
                w = besselI0(beta * std::sqrt(1.0 - x * x)) / i0Beta;
            row[j] = float(w); // stored in single precision
        }
    };
    runTasks(phaseGroupCount, threadsFor(0),
             [&](int group) { fillMirroredGroup(windowTable, group, computeTaps); });
}

double classRatio(int q)
{
    return q == 0 ? 1.0 : std::pow(2.0, q / 12.0);
}

// One phase group of one class. The arithmetic is vectorisable except for the sine, which
// stays the C library's sin on the same double argument so that every coefficient has the
// bits of the plain formula.
void computeClassGroup(float* classTable, const float* window, double inverseRatio, int group)
{
    auto computeTaps = [&](float* row, int p, int jBegin, int jEnd) {
        alignas(64) double distancePi[filterTapCount];
        alignas(64) double sine[filterTapCount];
        for (int j = jBegin; j < jEnd; ++j) {
            distancePi[j] = pi * tapDistance(p, j);
            sine[j] = distancePi[j] * inverseRatio; // the argument pi * d * (1/r)
        }
        for (int j = jBegin; j < jEnd; ++j)
            sine[j] = std::sin(sine[j]);
        const float* windowRow = window + int64_t(p) * filterTapCount;
        for (int j = jBegin; j < jEnd; ++j) {
            // d itself is exact, so |d| < 1e-10 only at the centre tap of phase 2048.
            const double s = std::fabs(tapDistance(p, j)) < 1e-10 ? inverseRatio : sine[j] / distancePi[j];
            row[j] = float(double(windowRow[j]) * s); // window widened to double, rounded once
        }
    };
    fillMirroredGroup(classTable, group, computeTaps);
}

} // namespace

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double h = x * 0.5;
    for (int k = 1;; ++k) {
        const double u = h / k;
        term = term * u * u;
        sum = sum + term;
        if (term < sum * 1e-06)
            return sum;
    }
}

const float* windowPrototype()
{
    std::call_once(windowOnce, buildWindowTable);
    return windowTable;
}

void computeFilterClasses(float* bank, const int* classes, int count, int threadCount)
{
    const float* window = windowPrototype();
    std::vector<double> inverseRatios(count);
    for (int k = 0; k < count; ++k)
        inverseRatios[k] = 1.0 / classRatio(classes[k]);
    runTasks(count * phaseGroupCount, threadsFor(threadCount), [&](int task) {
        const int k = task / phaseGroupCount;
        float* classTable = bank + classes[k] * filterClassSize;
        computeClassGroup(classTable, window, inverseRatios[k], task % phaseGroupCount);
    });
}

void buildFilterClasses(const int* classes, int count)
{
    for (int q = 0; q < filterClassCount; ++q) {
        // r * 2^32 rounded to the nearest integer, halves to even.
        filterBankSteps[q] = int64_t(std::nearbyint(classRatio(q) * 4294967296.0));
    }
    if (bankStorage == nullptr) {
        const size_t bytes = sizeof(float) * size_t(filterClassCount) * size_t(filterClassSize);
        bankStorage = static_cast<float*>(::operator new(bytes, std::align_val_t(64)));
    }
    std::vector<int> missing;
    for (int k = 0; k < count; ++k) {
        const int q = classes[k];
        if (q >= 0 && q < filterClassCount && !classBuilt[q] &&
            std::find(missing.begin(), missing.end(), q) == missing.end())
            missing.push_back(q);
    }
    if (missing.empty())
        return;
    computeFilterClasses(bankStorage, missing.data(), int(missing.size()), 0);
    for (int q : missing)
        classBuilt[q] = true;
}

void buildFilterBank()
{
    if (bankBuilt)
        return;
    int all[filterClassCount];
    for (int q = 0; q < filterClassCount; ++q)
        all[q] = q;
    buildFilterClasses(all, filterClassCount);
    bankBuilt = true;
}

bool filterClassBuilt(int q)
{
    return q >= 0 && q < filterClassCount && classBuilt[q];
}

const float* filterRow(int q, int p)
{
    return bankStorage + (int64_t(q) * filterPhaseCount + p) * filterTapCount;
}

int filterClassForStep(int64_t step)
{
    // The bounds ascend, so the first class whose bound is at least the step is a lower bound.
    const int64_t* bound = std::lower_bound(filterBankSteps, filterBankSteps + filterClassCount, step);
    if (bound == filterBankSteps + filterClassCount)
        return 0; // beyond the last class: ratios above 2^(127/12)
    return int(bound - filterBankSteps);
}

float dot128(const float* samples, const float* row)
{
    float total = 0.0f;
    for (int block = 0; block < 16; ++block) {
        const float* x = samples + block * 8;
        const float* c = row + block * 8;
        float sum = x[0] * c[0];
        for (int j = 1; j < 8; ++j)
            sum += x[j] * c[j];
        total += sum;
    }
    return total;
}

float polyphaseRead(const float* plane, int32_t i, uint32_t f, int q)
{
    const uint32_t p = f >> 20;
    const float y0 = dot128(plane + i - 64, filterRow(q, int(p)));
    const uint32_t low = f & 0xFFFFF;
    if (low == 0)
        return y0;
    // The next phase row; past phase 4095 it is phase 0 of the next frame.
    const uint32_t nextF = f + 0x100000;
    const int32_t nextI = nextF < f ? i + 1 : i;
    const float y1 = dot128(plane + nextI - 64, filterRow(q, int(nextF >> 20)));
    const float t = float(double(low) * 0x1p-20); // computed in double, rounded to float
    return y0 + (y1 - y0) * t;
}

} // namespace tinysong

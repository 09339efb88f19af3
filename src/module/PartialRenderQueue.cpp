/*
 * Shares the rendering of queued partial-stream jobs among threads. partialWorkerCount sizes the
 * pool from the total steps, and renderPartialJobs renders each job once, gathering any failure
 * into one flag that is read after runTasks returns.
 */
#include "module/PartialRenderQueue.h"

#include "numeric/ParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace tinysong {

namespace {

constexpr int64_t stepsWorthAThread = int64_t(1) << 20;
constexpr int maxWorkers = 4;

} // namespace

int partialWorkerCount(int64_t totalSteps)
{
    const int64_t wanted = totalSteps / stepsWorthAThread;
    // For example, 3,500,000 steps make wanted 3, which gives 3 workers when coreCount() is at
    // least 3. Under 2^20 steps wanted is 0, which clamps up to 1.
    return int(std::clamp<int64_t>(wanted, 1, std::min(coreCount(), maxWorkers)));
}

bool renderPartialJobs(PartialJob* jobs, int count, int workerCount)
{
    std::atomic<bool> failed{false};
    auto render = [&failed](PartialJob& job) {
        if (!renderPartialStream(job.stream, job.timing, job.frames, job.channel))
            failed.store(true, std::memory_order_relaxed);
    };
#if defined(TINYSONG_ONE_THREAD)
    (void)workerCount;
    runTasks(count, 1, [&](int i) { render(jobs[i]); });
#else
    // Longest first, so that one long stream does not start last.
    std::vector<PartialJob*> order;
    for (int i = 0; i < count; ++i)
        order.push_back(jobs + i);
    std::stable_sort(order.begin(), order.end(),
                     [](const PartialJob* a, const PartialJob* b) { return a->steps > b->steps; });
    // There are never more threads than jobs, and at least one even when count is 0.
    const int threads = std::clamp(workerCount, 1, int(std::max<size_t>(order.size(), 1)));
    runTasks(int(order.size()), threads, [&](int i) { render(*order[size_t(i)]); });
#endif
    return !failed.load(std::memory_order_relaxed);
}

} // namespace tinysong

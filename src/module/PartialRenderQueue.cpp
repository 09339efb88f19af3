#include "module/PartialRenderQueue.h"

#include "devices/FloatingPointMode.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

namespace tinysong {

namespace {

constexpr int64_t stepsWorthAThread = int64_t(1) << 20;
constexpr int maxWorkers = 4;

} // namespace

int partialWorkerCount(int64_t totalSteps)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int64_t wanted = totalSteps / stepsWorthAThread;
    return int(std::clamp<int64_t>(wanted, 1, std::min(cores, maxWorkers)));
}

bool renderPartialJobs(std::vector<PartialJob>& jobs, int workerCount)
{
    // Longest first, so that one long stream does not start last.
    std::vector<PartialJob*> order;
    for (PartialJob& job : jobs)
        order.push_back(&job);
    std::stable_sort(order.begin(), order.end(), [](const PartialJob* a, const PartialJob* b) { return a->steps > b->steps; });

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> outOfMemory{false};
    auto work = [&]() {
        DeviceFloatingPointMode mode; // round to nearest in every worker, as on the loading thread
        try {
            for (size_t i = next++; i < order.size(); i = next++) {
                PartialJob& job = *order[i];
                if (!renderPartialStream(job.stream, job.timing, job.frames, job.channel))
                    failed = true;
            }
        } catch (const std::bad_alloc&) {
            // An exception may not leave a thread; the loading thread raises it again below.
            outOfMemory = true;
            next = order.size();
        }
    };

    const int threads = std::clamp(workerCount, 1, int(std::max<size_t>(order.size(), 1)));
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (...) {
            break; // no thread to be had: the workers there are (at least this one) do it all
        }
    }
    work();
    for (std::thread& worker : workers)
        worker.join();
    if (outOfMemory)
        throw std::bad_alloc();
    return !failed;
}

} // namespace tinysong

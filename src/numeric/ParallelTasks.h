#pragma once

// The one parallel-for of the start-up work (filter classes, window prototype, partial
// streams), with the lock and the run-once that go with it.
//
// A build with TINYSONG_ONE_THREAD (the small Windows program) runs every task on the calling
// thread: no thread library, no locks, nothing that allocates. Each task writes only its own
// part of the result and accumulates in its own order, so the results are the same bits
// however many threads run them; only the start-up time changes.

#if !defined(TINYSONG_ONE_THREAD)
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#endif

#include "base/FloatingPointMode.h"

namespace tinysong {

#if defined(TINYSONG_ONE_THREAD)

// Nothing else runs at the same time, so there is nothing to exclude.
struct TaskLock {
    void lock() {}
    void unlock() {}
};

// Holds the lock for one scope. The C++ library of a build without threads (WebAssembly's)
// has no std::lock_guard, so the one-thread build has its own, which does nothing.
struct TaskLockScope {
    explicit TaskLockScope(TaskLock&) {}
    TaskLockScope(const TaskLockScope&) = delete;
    TaskLockScope& operator=(const TaskLockScope&) = delete;
};

struct RunOnceFlag {
    bool done = false;
};

template <typename Function> void runOnce(RunOnceFlag& flag, const Function& function)
{
    if (!flag.done) {
        flag.done = true;
        function();
    }
}

inline int coreCount()
{
    return 1;
}

#else

using TaskLock = std::mutex;
using TaskLockScope = std::lock_guard<TaskLock>;
using RunOnceFlag = std::once_flag;

template <typename Function> void runOnce(RunOnceFlag& flag, const Function& function)
{
    std::call_once(flag, function);
}

inline int coreCount()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

#endif

// Runs task(0 .. taskCount - 1) on up to threadCount threads, the calling thread one of them,
// each in the device floating-point mode (the mode rendering uses, so that a table built here
// has the bits of one built during playback). Tasks are handed out in order of their index.
// A task that runs out of memory (std::bad_alloc) stops the handing out; the exception is
// thrown again on the calling thread once every thread has finished, since it may not leave a
// thread of its own.
template <typename Task> void runTasks(int taskCount, int threadCount, const Task& task)
{
#if defined(TINYSONG_ONE_THREAD)
    (void)threadCount;
    DeviceFloatingPointMode mode;
    for (int t = 0; t < taskCount; ++t)
        task(t);
#else
    std::atomic<int> next{0};
    std::atomic<bool> outOfMemory{false};
    auto worker = [&] {
        DeviceFloatingPointMode mode;
        try {
            for (int t = next.fetch_add(1); t < taskCount; t = next.fetch_add(1))
                task(t);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            next = taskCount;
        }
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
    if (outOfMemory)
        throw std::bad_alloc();
#endif
}

} // namespace tinysong

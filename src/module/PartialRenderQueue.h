#pragma once

#include "module/PartialStream.h"

#include <cstdint>

namespace tinysong {

// One channel of one partial-stream sample, parsed and checked, waiting to be rendered.
struct PartialJob {
    PartialStream stream;
    PartialTiming timing;
    StereoFrame* frames;
    int channel;
    int64_t steps; // partialRenderSteps, to share the work out
};

// Renders the jobs, on up to workerCount threads. Every job writes only its own channel of its
// own frames and accumulates in its own order, so the result is the same bit for bit whatever
// the number of workers. False when any job fails (its sound overflows the float range).
// Throws std::bad_alloc, on the calling thread, when a worker runs out of memory.
bool renderPartialJobs(PartialJob* jobs, int count, int workerCount);

// The number of workers worth starting for jobs of this many steps in total: 1 for small
// loads (fuzz inputs, test images), up to 4 when the machine has the cores.
int partialWorkerCount(int64_t totalSteps);

} // namespace tinysong

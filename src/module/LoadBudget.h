#pragma once

#include "module/SampleLimits.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// What is left of one load's budgets (SampleLimits.h). Every charge is made before the memory
// is taken or the work done; one that does not fit takes nothing, marks the budget exceeded and
// is false, and the load then fails as too large rather than as malformed.
class LoadBudget {
public:
    explicit LoadBudget(int64_t imageSize, const LoadLimits& limits = defaultLoadLimits)
        : memoryLeft_(limits.memory)
        , partialFramesLeft_(std::max(limits.partialFramesFloor, imageSize * partialFramesPerImageByte))
        , partialStepsLeft_(
              std::min(limits.partialSteps, std::max(limits.partialStepsFloor, imageSize * partialStepsPerImageByte)))
    {}

    bool chargeMemory(int64_t bytes) { return take(memoryLeft_, bytes); }
    // Memory charged as a bound and found to be less: the rest comes back.
    void refundMemory(int64_t bytes) { memoryLeft_ += std::max<int64_t>(bytes, 0); }
    bool chargePartialFrames(int64_t frames) { return take(partialFramesLeft_, frames); }
    bool chargePartialSteps(int64_t steps) { return take(partialStepsLeft_, steps); }

    bool exceeded() const { return exceeded_; }

private:
    bool take(int64_t& left, int64_t amount)
    {
        if (amount > left) {
            exceeded_ = true;
            return false;
        }
        left -= std::max<int64_t>(amount, 0);
        return true;
    }

    int64_t memoryLeft_;
    int64_t partialFramesLeft_;
    int64_t partialStepsLeft_;
    bool exceeded_ = false;
};

} // namespace tinysong

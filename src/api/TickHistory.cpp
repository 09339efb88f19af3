#include "api/TickHistory.h"

#include <algorithm>

namespace tinysong {

TickHistory::TickHistory(int32_t capacity)
    : ring_(capacity)
{}

void TickHistory::clear()
{
    count_ = 0;
    oldest_ = 0;
}

void TickHistory::add(const TickRecord& record)
{
    ring_[count_] = record;
    ++count_;
}

const TickRecord* TickHistory::at(int64_t frame) const
{
    if (count_ == oldest_)
        return nullptr;
    // The ticks held, oldest first, lie in ascending frame order: the last one at or before
    // `frame`, or the oldest when all lie after it.
    int64_t low = std::max(oldest_, count_ - ring_.capacity());
    int64_t high = count_; // first tick known to lie after `frame`
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        if (ring_[middle].frame <= frame)
            low = middle;
        else
            high = middle;
    }
    return &ring_[low];
}

void TickHistory::keepRecent(Recent& recent) const
{
    recent.count = count_;
    recent.kept = int32_t(std::min({int64_t(recentTicks), ring_.capacity(), count_ - oldest_}));
    for (int32_t k = 0; k < recent.kept; ++k)
        recent.ticks[k] = ring_[count_ - recent.kept + k];
}

void TickHistory::restoreRecent(const Recent& recent)
{
    count_ = recent.count;
    oldest_ = count_ - recent.kept;
    for (int32_t k = 0; k < recent.kept; ++k)
        ring_[oldest_ + k] = recent.ticks[k];
}

} // namespace tinysong

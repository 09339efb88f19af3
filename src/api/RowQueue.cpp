/*
 * Queues started rows in a ring addressed by ever-growing written and read counts: append drops
 * the oldest unread row when full, next hands out rows once heard, landAt moves reading after a
 * seek, and keepRecent/restoreRecent save and bring back only the row in progress.
 */
#include "api/RowQueue.h"

#include <algorithm>

namespace tinysong {

RowQueue::RowQueue(int32_t capacity)
    : ring_(capacity)
{}

void RowQueue::clear()
{
    written_ = 0;
    read_ = 0;
}

RowEvent& RowQueue::append()
{
    // Counts unread rows; with capacity 512, a 513th unread append advances read_ before its slot
    // is reused.
    if (written_ - read_ == ring_.capacity()) {
        ++read_; // nobody collects them: the oldest goes
        ++dropped_;
    }
    return ring_[written_++];
}

bool RowQueue::next(RowEvent& event, int64_t heardFrame)
{
    if (read_ == written_)
        return false;
    const RowEvent& oldest = ring_[read_];
    if (oldest.frame > heardFrame)
        return false;
    event = oldest;
    ++read_;
    return true;
}

void RowQueue::landAt(int64_t frame)
{
    const int64_t oldestKept = std::max<int64_t>(0, written_ - ring_.capacity());
    int64_t inProgress = written_ - 1;
    // Walks back from the newest row to the last one starting at or before frame, the row in
    // progress there.
    while (inProgress >= oldestKept && ring_[inProgress].frame > frame)
        --inProgress;
    read_ = std::max(inProgress, oldestKept);
    dropped_ = 0;
}

void RowQueue::keepRecent(Recent& recent) const
{
    recent.written = written_;
    if (written_ > 0)
        recent.last = ring_[written_ - 1];
}

void RowQueue::restoreRecent(const Recent& recent)
{
    written_ = recent.written;
    read_ = written_;
    if (written_ > 0) {
        ring_[written_ - 1] = recent.last;
        read_ = written_ - 1;
    }
}

} // namespace tinysong

#pragma once

#include "api/Ring.h"
#include "tinysong/tinysong.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// The rows that playback has started, queued as events until the listener has heard them. A
// ring: when nobody collects them, the oldest row gives way to the newest and is counted as
// dropped.
//
// Allocates the ring when constructed; queueing and collecting allocate nothing.
class RowQueue {
public:
    static constexpr int32_t defaultCapacity = 512;

    // What a snapshot keeps: how many rows had started, and the one in progress.
    struct Recent {
        int64_t written;
        RowEvent last;
    };

    // capacity: a power of two.
    explicit RowQueue(int32_t capacity = defaultCapacity);

    // Forgets every row: the next one queued is the song's first. The dropped count stays.
    void clear();

    // The event to fill in for the row that has just started; queued as it is returned.
    RowEvent& append();

    // Hands out the oldest queued row once it begins at or before heardFrame.
    bool next(RowEvent& event, int64_t heardFrame);

    // After a seek to `frame`: the row in progress there and those after it stay queued, those
    // before go; nothing counts as dropped any more.
    void landAt(int64_t frame);

    int64_t dropped() const { return dropped_; }

    void keepRecent(Recent& recent) const;
    // The queue as keepRecent saw it: the row in progress queued, nothing before it.
    void restoreRecent(const Recent& recent);

private:
    Ring<RowEvent> ring_; // row k at ring_[k]
    int64_t written_ = 0;
    int64_t read_ = 0;
    int64_t dropped_ = 0;
};

// Defined here, so that the one place each is called from can take it in: a build that links
// the interface as one object keeps no copy of its own for them (the Windows library).
inline RowQueue::RowQueue(int32_t capacity)
    : ring_(capacity)
{}

inline void RowQueue::clear()
{
    written_ = 0;
    read_ = 0;
}

inline RowEvent& RowQueue::append()
{
    if (written_ - read_ == ring_.capacity()) {
        ++read_; // nobody collects them: the oldest goes
        ++dropped_;
    }
    return ring_[written_++];
}

inline bool RowQueue::next(RowEvent& event, int64_t heardFrame)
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

inline void RowQueue::landAt(int64_t frame)
{
    const int64_t oldestKept = std::max<int64_t>(0, written_ - ring_.capacity());
    int64_t inProgress = written_ - 1;
    while (inProgress >= oldestKept && ring_[inProgress].frame > frame)
        --inProgress;
    read_ = std::max(inProgress, oldestKept);
    dropped_ = 0;
}

inline void RowQueue::keepRecent(Recent& recent) const
{
    recent.written = written_;
    if (written_ > 0)
        recent.last = ring_[written_ - 1];
}

inline void RowQueue::restoreRecent(const Recent& recent)
{
    written_ = recent.written;
    read_ = written_;
    if (written_ > 0) {
        ring_[written_ - 1] = recent.last;
        read_ = written_ - 1;
    }
}

} // namespace tinysong

#pragma once

#include "api/Ring.h"
#include "tinysong/tinysong.h"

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

} // namespace tinysong

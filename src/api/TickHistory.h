#pragma once

#include "api/Ring.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// Where one rendered tick began and what the song showed during it.
struct TickRecord {
    int64_t frame;
    int32_t order;
    int32_t pattern;
    int32_t row;
    int32_t tick;
    int32_t speed;
    int32_t tempo;
    int32_t samplesPerTick;
};

// The most recent ticks of playback, in a ring, in the order they were rendered (so in
// ascending frame order): what a position is read from. After a restore from a snapshot it
// holds the snapshot's ticks and those rendered since, never ticks of another place in the song.
//
// Allocates the ring when constructed; adding and looking up allocate nothing.
class TickHistory {
public:
    static constexpr int32_t defaultCapacity = 4096; // at least 4096 × 432 frames, 40 s, of history
    static constexpr int32_t recentTicks = 256; // what a snapshot keeps for the position

    // What a snapshot keeps: how many ticks had been rendered, and up to recentTicks of the last ones.
    struct Recent {
        int64_t count;
        int32_t kept;
        TickRecord ticks[recentTicks];
    };

    // capacity: a power of two.
    explicit TickHistory(int32_t capacity = defaultCapacity);

    // Forgets every tick: the next one added is the song's first.
    void clear();
    void add(const TickRecord& record);

    // The last tick at or before `frame`, or the oldest one held when all lie after it; null
    // while none is held.
    const TickRecord* at(int64_t frame) const;

    // Ticks added since the last clear (restored ones counted as the snapshot counted them).
    int64_t count() const { return count_; }

    void keepRecent(Recent& recent) const;
    // The history as keepRecent saw it, as far as it kept it.
    void restoreRecent(const Recent& recent);

private:
    Ring<TickRecord> ring_; // tick k at ring_[k]
    int64_t count_ = 0;
    int64_t oldest_ = 0; // the oldest tick held for this place in the song
};

// Defined here, so that the one place each is called from can take it in: a build that links
// the interface as one object keeps no copy of its own for them (the Windows library).
inline TickHistory::TickHistory(int32_t capacity)
    : ring_(capacity)
{}

inline void TickHistory::clear()
{
    count_ = 0;
    oldest_ = 0;
}

inline void TickHistory::add(const TickRecord& record)
{
    ring_[count_] = record;
    ++count_;
}

inline const TickRecord* TickHistory::at(int64_t frame) const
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

inline void TickHistory::keepRecent(Recent& recent) const
{
    recent.count = count_;
    recent.kept = int32_t(std::min({int64_t(recentTicks), ring_.capacity(), count_ - oldest_}));
    for (int32_t k = 0; k < recent.kept; ++k)
        recent.ticks[k] = ring_[count_ - recent.kept + k];
}

inline void TickHistory::restoreRecent(const Recent& recent)
{
    count_ = recent.count;
    oldest_ = count_ - recent.kept;
    for (int32_t k = 0; k < recent.kept; ++k)
        ring_[oldest_ + k] = recent.ticks[k];
}

} // namespace tinysong

#pragma once

#include "base/Exceptions.h"
#include "mix/BlockRenderer.h"
#include "tinysong/tinysong.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tinysong {

// The memory that seek snapshots live in: one slot of a fixed size per snapshot point of the
// song's first pass, a point every interval frames from frame 0 on, and which points hold a
// snapshot. It knows nothing of what a slot holds (Playback writes and reads them).
//
// The interval is whole blocks of 2048 frames, widened by doubling until the first pass fits
// in the budget; a budget too small for one slot turns snapshots off. Allocates only in
// reserve(), and touches every page then.
class SnapshotPool {
public:
    static constexpr int64_t defaultInterval = 8 * int64_t(blockFrames);
    static constexpr int64_t defaultBudget = int64_t(256) << 20;

    // The bytes one snapshot takes; set before the pool is reserved.
    void setSlotBytes(size_t bytes) { slotBytes_ = bytes; }

    // Snapshots every intervalFrames (at least 1) within budgetBytes (at least 0) from the next
    // reserve() on, turned on again; the pool and the snapshots taken so far are dropped.
    void request(int64_t intervalFrames, int64_t budgetBytes);
    // No snapshots, whatever is asked: reserve() then does nothing.
    void turnOff() { off_ = true; }

    // Reserves the slots for a first pass of lengthFrames (its first frame and its end are
    // points), unless reserved or turned off. False when the memory cannot be had; the pool
    // then stays unreserved.
    bool reserve(int64_t lengthFrames);

    int64_t interval() const { return interval_; } // 0 while unreserved
    int64_t capacity() const { return capacity_; } // slots; 0 while unreserved
    int64_t takenCount() const { return takenCount_; }
    bool taken(int64_t index) const { return taken_[size_t(index)] != 0; }

    // The index of the snapshot point at `frame` when it is one that holds no snapshot yet, else -1.
    int64_t missingAt(int64_t frame) const;
    // The latest point at or before `frame` that holds a snapshot, or -1.
    int64_t latestTakenAtOrBefore(int64_t frame) const;
    // The first point that holds no snapshot; capacity() when all do.
    int64_t firstMissing() const;

    uint8_t* slot(int64_t index) const { return pool_.get() + size_t(index) * slotBytes_; }
    void markTaken(int64_t index);
    // Every snapshot taken so far goes; the slots stay reserved.
    void discard();

    SeekSnapshots info() const;

private:
    size_t slotBytes_ = 0;
    int64_t requestedInterval_ = defaultInterval;
    int64_t budget_ = defaultBudget;
    int64_t interval_ = 0;
    int64_t capacity_ = 0;
    bool off_ = false;
    std::unique_ptr<uint8_t[]> pool_;
    std::vector<uint8_t> taken_;
    int64_t takenCount_ = 0;
};

// Defined here: a build without seek snapshots (the Windows library) then compiles none of it.
inline void SnapshotPool::request(int64_t intervalFrames, int64_t budgetBytes)
{
    requestedInterval_ = std::max<int64_t>(intervalFrames, 1);
    budget_ = std::max<int64_t>(budgetBytes, 0);
    pool_.reset();
    taken_.clear();
    taken_.shrink_to_fit();
    takenCount_ = 0;
    capacity_ = 0;
    interval_ = 0;
    off_ = false;
}

inline bool SnapshotPool::reserve(int64_t lengthFrames)
{
    if (capacity_ > 0 || off_)
        return true;
    // Whole blocks: a snapshot is taken as rendering begins a block.
    int64_t interval =
        (std::min<int64_t>(requestedInterval_, int64_t(1) << 40) + blockFrames - 1) / blockFrames * blockFrames;
    const auto slotsFor = [&](int64_t spacing) { return lengthFrames / spacing + 1; };
    while (slotsFor(interval) > 1 && double(slotsFor(interval)) * double(slotBytes_) > double(budget_))
        interval *= 2;
    const int64_t slots = slotsFor(interval);
    if (double(slots) * double(slotBytes_) > double(budget_)) {
        off_ = true; // not even the first one fits
        return true;
    }
    uint8_t* pool = new (std::nothrow) uint8_t[size_t(slots) * slotBytes_];
    if (pool == nullptr)
        return false;
    // Touched here, at once: the system finds fresh pages on their first use, which costs more
    // than the copies into them and must not happen as a render takes a snapshot in an audio
    // callback, nor add to the rendering of the first seek through the song.
    std::memset(pool, 0, size_t(slots) * slotBytes_);
    TINYSONG_TRY
    {
        taken_.assign(size_t(slots), 0);
    }
    TINYSONG_CATCH(const std::bad_alloc&)
    {
        delete[] pool;
        return false;
    }
    pool_.reset(pool);
    interval_ = interval;
    capacity_ = slots;
    takenCount_ = 0;
    return true;
}

inline int64_t SnapshotPool::missingAt(int64_t frame) const
{
    if (capacity_ == 0 || frame < 0 || frame % interval_ != 0)
        return -1;
    const int64_t index = frame / interval_;
    return index < capacity_ && taken_[size_t(index)] == 0 ? index : -1;
}

inline int64_t SnapshotPool::latestTakenAtOrBefore(int64_t frame) const
{
    if (capacity_ == 0 || takenCount_ == 0 || frame < 0)
        return -1;
    for (int64_t index = std::min(frame / interval_, capacity_ - 1); index >= 0; --index)
        if (taken_[size_t(index)] != 0)
            return index;
    return -1;
}

inline int64_t SnapshotPool::firstMissing() const
{
    int64_t index = 0;
    while (index < capacity_ && taken_[size_t(index)] != 0)
        ++index;
    return index;
}

inline void SnapshotPool::markTaken(int64_t index)
{
    taken_[size_t(index)] = 1;
    ++takenCount_;
}

inline void SnapshotPool::discard()
{
    std::fill(taken_.begin(), taken_.end(), uint8_t(0));
    takenCount_ = 0;
}

inline SeekSnapshots SnapshotPool::info() const
{
    SeekSnapshots info{};
    info.bytesPerSnapshot = int64_t(slotBytes_);
    info.intervalFrames = interval_;
    info.capacity = capacity_;
    info.taken = takenCount_;
    return info;
}

} // namespace tinysong

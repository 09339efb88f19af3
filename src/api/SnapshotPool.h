#pragma once

#include "mix/BlockRenderer.h"
#include "tinysong/tinysong.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

} // namespace tinysong

#include "api/SnapshotPool.h"

#include "base/Exceptions.h"
#include "mix/BlockRenderer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tinysong {

void SnapshotPool::request(int64_t intervalFrames, int64_t budgetBytes)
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

bool SnapshotPool::reserve(int64_t lengthFrames)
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

int64_t SnapshotPool::missingAt(int64_t frame) const
{
    if (capacity_ == 0 || frame < 0 || frame % interval_ != 0)
        return -1;
    const int64_t index = frame / interval_;
    return index < capacity_ && taken_[size_t(index)] == 0 ? index : -1;
}

int64_t SnapshotPool::latestTakenAtOrBefore(int64_t frame) const
{
    if (capacity_ == 0 || takenCount_ == 0 || frame < 0)
        return -1;
    for (int64_t index = std::min(frame / interval_, capacity_ - 1); index >= 0; --index)
        if (taken_[size_t(index)] != 0)
            return index;
    return -1;
}

int64_t SnapshotPool::firstMissing() const
{
    int64_t index = 0;
    while (index < capacity_ && taken_[size_t(index)] != 0)
        ++index;
    return index;
}

void SnapshotPool::markTaken(int64_t index)
{
    taken_[size_t(index)] = 1;
    ++takenCount_;
}

void SnapshotPool::discard()
{
    std::fill(taken_.begin(), taken_.end(), uint8_t(0));
    takenCount_ = 0;
}

SeekSnapshots SnapshotPool::info() const
{
    SeekSnapshots info{};
    info.bytesPerSnapshot = int64_t(slotBytes_);
    info.intervalFrames = interval_;
    info.capacity = capacity_;
    info.taken = takenCount_;
    return info;
}

} // namespace tinysong

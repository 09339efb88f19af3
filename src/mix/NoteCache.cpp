#include "mix/NoteCache.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace tinysong {

namespace {

// The lookup table has at least twice as many cells as there are slots, a power of two, so a
// probe seldom goes beyond a cell or two.
uint64_t tableCellsFor(int32_t slots)
{
    uint64_t cells = 1;
    while (cells < uint64_t(slots) * 2)
        cells *= 2;
    return cells;
}

} // namespace

int64_t NoteCache::bytesPerSlot()
{
    return int64_t(slotFloats * sizeof(float) + sizeof(Slot) + 2 * sizeof(int32_t));
}

void NoteCache::reserve(int64_t budgetBytes)
{
    frames_ = {};
    slots_ = {};
    table_ = {};
    slotCount_ = 0;
    slotsInUse_ = 0;
    hand_ = 0;
    tableMask_ = 0;
    // At most what one allocation can hold: where size_t has 32 bits (i686, wasm32) a budget of
    // gigabytes would otherwise wrap the frames' element count to a small array.
    const int64_t allocatable = int64_t(std::numeric_limits<std::ptrdiff_t>::max()) / bytesPerSlot();
    const int64_t slots =
        std::min({std::max<int64_t>(budgetBytes, 0) / bytesPerSlot(), int64_t(INT32_MAX / 2), allocatable});
    if (slots == 0)
        return;
    // Value-initialised: every page is written now (zeros), not during rendering.
    OwnedArray<float> frames{size_t(slots) * slotFloats};
    OwnedArray<Slot> records{size_t(slots)};
    OwnedArray<int32_t> table{size_t(tableCellsFor(int32_t(slots)))};
    std::fill(table.begin(), table.end(), -1);
    frames_ = std::move(frames);
    slots_ = std::move(records);
    table_ = std::move(table);
    tableMask_ = table_.size() - 1;
    slotCount_ = int32_t(slots);
}

uint64_t NoteCache::hashOf(const Key& key)
{
    // Multiply and fold (the constants of a 64-bit mix): every bit of the key reaches the low
    // bits that pick the cell.
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key.instrument));
    for (const uint64_t part :
         {uint64_t(key.step), uint64_t(key.start), uint64_t(key.piece), uint64_t(key.filterClass)}) {
        h = (h ^ part) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    return h * 0x94d049bb133111ebull ^ (h >> 29);
}

int32_t NoteCache::find(const Key& key, uint64_t hash) const
{
    for (uint64_t cell = hash & tableMask_;; cell = (cell + 1) & tableMask_) {
        const int32_t slot = table_[cell];
        if (slot < 0)
            return -1;
        if (slots_[slot].hash == hash && slots_[slot].key == key)
            return slot;
    }
}

void NoteCache::insert(int32_t slot)
{
    uint64_t cell = slots_[slot].hash & tableMask_;
    while (table_[cell] >= 0)
        cell = (cell + 1) & tableMask_;
    table_[cell] = slot;
}

void NoteCache::erase(int32_t slot)
{
    uint64_t cell = slots_[slot].hash & tableMask_;
    while (table_[cell] != slot)
        cell = (cell + 1) & tableMask_;
    // Linear probing without tombstones: the entries after the gap that could not sit in their
    // home cell because of it move back into it, so every lookup still ends at an empty cell.
    for (uint64_t next = (cell + 1) & tableMask_; table_[next] >= 0; next = (next + 1) & tableMask_) {
        const uint64_t home = slots_[table_[next]].hash & tableMask_;
        const bool movesBack = cell <= next ? (home <= cell || home > next) : (home <= cell && home > next);
        if (movesBack) {
            table_[cell] = table_[next];
            cell = next;
        }
    }
    table_[cell] = -1;
}

int32_t NoteCache::takeSlot()
{
    if (slotsInUse_ < slotCount_)
        return slotsInUse_++;
    // The clock: a slot read since the hand last passed loses its mark and is spared once.
    for (;;) {
        const int32_t slot = hand_;
        hand_ = hand_ + 1 == slotCount_ ? 0 : hand_ + 1;
        if (slots_[slot].referenced) {
            slots_[slot].referenced = false;
            continue;
        }
        erase(slot);
        ++counters_.slotsReused;
        return slot;
    }
}

NoteCache::Slot& NoteCache::slotFor(const Key& key)
{
    // Only slots in use hold a key, and each holds one no other slot does: a guessed slot whose
    // key is this one is the slot the table finds.
    if (lastSlot_ < slotsInUse_ && slots_[lastSlot_].key == key) {
        slots_[lastSlot_].referenced = true;
        return slots_[lastSlot_];
    }
    const uint64_t hash = hashOf(key);
    int32_t& recent = recent_[hash % recentSlots];
    int32_t slot =
        recent < slotsInUse_ && slots_[recent].hash == hash && slots_[recent].key == key ? recent : find(key, hash);
    if (slot < 0) {
        slot = takeSlot();
        slots_[slot] = Slot{key, hash, 0, 0, false};
        insert(slot);
        ++counters_.slotsTaken;
    }
    slots_[slot].referenced = true;
    recent = slot;
    lastSlot_ = slot;
    return slots_[slot];
}

uint64_t NoteCache::renderPass(PolyphasePass compute, const NoteRun& run, int64_t runFrame, const float* planeLeft,
                               const float* planeRight, uint64_t position, StereoFrame* out, int32_t count)
{
    const uint64_t step = uint64_t(run.step);
    const uint64_t end = position + uint64_t(count) * step;
    if (slotCount_ == 0)
        return compute(planeLeft, planeRight, run.filterClass, position, step, out, count);

    const bool stereo = planeRight != nullptr;
    const int32_t piece = stereo ? slotFloats / 2 : slotFloats; // frames per slot
    for (int32_t done = 0; done < count;) {
        const int64_t frame = runFrame + done;
        const int32_t offset = int32_t(frame % piece);
        const int32_t n = std::min(count - done, piece - offset);
        Slot& slot = slotFor(Key{run.instrument, run.step, run.start, frame / piece, run.filterClass});
        float* kept = frames_.data() + size_t(&slot - slots_.data()) * slotFloats;
        StereoFrame* to = out + done;

        // What the slot holds from offset on, then the rest computed and kept.
        int32_t read = 0;
        if (slot.first <= offset && offset < slot.end) {
            read = std::min(n, slot.end - offset);
            if (stereo) {
                std::memcpy(to, kept + 2 * offset, sizeof(StereoFrame) * size_t(read));
            } else {
                for (int32_t k = 0; k < read; ++k)
                    to[k] = StereoFrame{kept[offset + k], kept[offset + k]};
            }
            counters_.framesRead += read;
        }
        if (read < n) {
            const int32_t from = offset + read;
            const int32_t missing = n - read;
            compute(planeLeft, planeRight, run.filterClass, position + uint64_t(done + read) * step, step, to + read,
                    missing);
            if (stereo) {
                std::memcpy(kept + 2 * from, to + read, sizeof(StereoFrame) * size_t(missing));
            } else {
                for (int32_t k = 0; k < missing; ++k)
                    kept[from + k] = to[read + k].left;
            }
            // Frames both ranges hold are the same bits, so ranges that meet or overlap join;
            // otherwise the new one replaces the old, being the one a voice plays on from.
            if (from <= slot.end && from + missing >= slot.first) {
                slot.first = std::min(slot.first, from);
                slot.end = std::max(slot.end, from + missing);
            } else {
                slot.first = from;
                slot.end = from + missing;
            }
            counters_.framesComputed += missing;
        }
        done += n;
    }
    return end;
}

} // namespace tinysong

#pragma once

#include "base/NoteRun.h"
#include "base/OwnedArray.h"
#include "base/StereoFrame.h"
#include "mix/PolyphaseKernels.h"

#include <cstdint>

// What the resampler produced for the voices, kept so that a note that plays again is copied
// instead of computed again.
//
// Every frame the filter bank gives depends on nothing but the sample, the filter class and the
// read position. A run (NoteRun, in the Channel) is a stretch of one voice at one step and class
// from a start position on (a voice's pitch does not change while it plays, so a run is usually
// a whole note); its positions, loop wraps included, follow from those alone. So two runs with the same instrument,
// step, class and start are the same frames, bit for bit, and the cache keeps them by that key
// and the frame's index in the run: a note played again, retriggered, or fading on in its
// background channel (which carries the run on) reads what the first one computed.
//
// The frames are kept in slots of a fixed size, each holding an aligned piece of one run (the
// frames of one contiguous range within it). All memory is reserved up front, by reserve():
// rendering allocates nothing. When every slot is in use, a new piece takes the place of one
// not read since the clock hand last passed it (second chance), so notes that keep coming back
// stay. Copying a frame out is exact, so the cache decides how fast the song renders, never
// what it sounds like.

namespace tinysong {

class NoteCache {
public:
    // Floats per slot: 512 frames of a mono sample, 256 of a stereo one (2 KB).
    static constexpr int32_t slotFloats = 512;

    struct Counters {
        int64_t framesRead; // copied from the cache
        int64_t framesComputed; // computed by the kernel, through the cache
        int64_t slotsTaken; // pieces started
        int64_t slotsReused; // pieces that displaced an older one
    };

    // Memory that one slot costs, its share of the lookup table included.
    static int64_t bytesPerSlot();

    // Drops everything kept and reserves budgetBytes (as many slots as fit; 0 slots for a
    // budget below one slot's cost). The memory is written once here, so that the system's
    // first touch of its pages never falls into rendering. Throws std::bad_alloc when it cannot
    // be had, leaving the cache empty.
    void reserve(int64_t budgetBytes);

    int32_t slotCount() const { return slotCount_; }
    const Counters& counters() const { return counters_; }

    // As the PolyphasePass compute would render count frames of a voice from position (mono
    // when planeRight is null), frame runFrame onwards of run: the frames kept are copied,
    // the others computed and kept. The frames are bit for bit those of compute. Returns the
    // position after the last frame.
    uint64_t renderPass(PolyphasePass compute, const NoteRun& run, int64_t runFrame, const float* planeLeft,
                        const float* planeRight, uint64_t position, StereoFrame* out, int32_t count);

private:
    struct Key {
        const Instrument* instrument;
        int64_t step;
        int64_t start;
        int64_t piece; // run frame / frames per slot
        int32_t filterClass;

        bool operator==(const Key&) const = default;
    };

    struct Slot {
        Key key;
        uint64_t hash;
        int32_t first; // the frames kept: [first, end) of the piece
        int32_t end;
        bool referenced;
    };

    static uint64_t hashOf(const Key& key);
    Slot& slotFor(const Key& key);
    int32_t find(const Key& key, uint64_t hash) const;
    void insert(int32_t slot);
    void erase(int32_t slot);
    int32_t takeSlot();

    OwnedArray<float> frames_;
    OwnedArray<Slot> slots_;
    OwnedArray<int32_t> table_; // slot index per cell, -1 for an empty cell; linear probing
    // The slot last found for a key, by the low bits of its hash: the voices playing go on
    // with the slots they used a chunk before, whose records are still in the processor's
    // cache, while a probe of the table would miss it. A guess, checked against the slot's key.
    static constexpr int32_t recentSlots = 128;
    int32_t recent_[recentSlots] = {};
    // The slot of the last call: a voice on a short loop asks for the same piece pass after
    // pass, several times a chunk. A guess as well, checked against the slot's key.
    int32_t lastSlot_ = 0;
    uint64_t tableMask_ = 0;
    int32_t slotCount_ = 0;
    int32_t slotsInUse_ = 0;
    int32_t hand_ = 0;
    Counters counters_{};
};

} // namespace tinysong

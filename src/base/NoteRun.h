#pragma once

#include <cstdint>

namespace tinysong {

struct Instrument;

// A stretch of one voice read through the filter bank at one step and class, from `start` on
// (the note cache's key, mix/NoteCache.h). The mixer keeps it in the Channel, so that a
// hand-over and a saved state carry it with the voice. position is where the run's first
// `frames` frames have taken the voice (before any loop wrap of the next frame). A voice whose
// position is that position, with the same instrument, step and class, is at frame `frames` of
// that run, however it got there: its next frames depend on nothing else.
struct NoteRun {
    const Instrument* instrument;
    int64_t step;
    int64_t start;
    int64_t frames;
    int64_t position;
    int32_t filterClass;
};

} // namespace tinysong

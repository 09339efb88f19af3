#pragma once

#include "partial/PartialTracker.h"

#include <cstdint>
#include <vector>

namespace tinysong::partial {

// The frames a partial occupies in a stream track: its points, plus one more frame of silence
// after them in which the player fades it out, unless the stream ends first.
inline int32_t occupiedEnd(const TrackedPartial& partial, int32_t frameCount)
{
    const int32_t death = partial.lastFrame() + 1;
    return death < frameCount ? death : frameCount - 1;
}

// Keeps the partials worth most (the sum of squared amplitudes over their frames: strong and
// long ones first) such that no frame has more than maximumTracks of them sounding or fading.
// The kept ones are returned in their original order.
std::vector<TrackedPartial> selectWithinBudget(std::vector<TrackedPartial> partials, int32_t frameCount,
                                               int32_t maximumTracks);

// Lays partials whose occupied frames never overlap one after another into the same stream
// track, so the stream needs as many tracks as partials sound at once, not one per partial.
// Each partial goes to the free track that ended last (the fewest silent frames in between);
// a new track opens only when none is free. Tracks are returned as lists of partials in frame
// order.
std::vector<std::vector<TrackedPartial>> packIntoTracks(std::vector<TrackedPartial> partials, int32_t frameCount);

} // namespace tinysong::partial

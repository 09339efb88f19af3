/*
 * Fits tracked partials under a limit on how many may sound at once. selectWithinBudget ranks
 * partials by energy and keeps each one only if every frame it occupies still has a free slot.
 * packIntoTracks then places the survivors in start order onto tracks, so that partials sharing a
 * track never overlap in the frames occupiedEnd reports. Both take the vector by value and move
 * partials out of it.
 */
#include "partial/TrackBudget.h"

#include <algorithm>
#include <numeric>

namespace tinysong::partial {

std::vector<TrackedPartial> selectWithinBudget(std::vector<TrackedPartial> partials, int32_t frameCount,
                                               int32_t maximumTracks)
{
    // With no budget or no frames, no partials are kept.
    if (maximumTracks <= 0 || frameCount <= 0)
        return {};
    std::vector<double> worth(partials.size(), 0.0);
    for (size_t i = 0; i < partials.size(); ++i) {
        // Lead-in points only repeat the first one before the sound starts: they add nothing.
        for (size_t p = size_t(partials[i].leadIn); p < partials[i].points.size(); ++p)
            worth[i] += partials[i].points[p].amplitude * partials[i].points[p].amplitude;
    }
    std::vector<size_t> order(partials.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Most energetic first; partials of equal worth keep their input order.
    std::stable_sort(order.begin(), order.end(), [&worth](size_t a, size_t b) { return worth[a] > worth[b]; });

    std::vector<int32_t> sounding(size_t(frameCount), 0);
    std::vector<bool> kept(partials.size(), false);
    for (size_t i : order) {
        const int32_t first = partials[i].firstFrame;
        const int32_t end = occupiedEnd(partials[i], frameCount);
        // Checks every frame from first through end inclusive; a partial that fits then takes one
        // slot in each of those frames.
        const bool fits = std::all_of(sounding.begin() + first, sounding.begin() + end + 1,
                                      [maximumTracks](int32_t count) { return count < maximumTracks; });
        if (!fits)
            continue;
        kept[i] = true;
        for (int32_t k = first; k <= end; ++k)
            ++sounding[size_t(k)];
    }
    std::vector<TrackedPartial> result;
    for (size_t i = 0; i < partials.size(); ++i) {
        if (kept[i])
            result.push_back(std::move(partials[i]));
    }
    return result;
}

std::vector<std::vector<TrackedPartial>> packIntoTracks(std::vector<TrackedPartial> partials, int32_t frameCount)
{
    std::stable_sort(partials.begin(), partials.end(),
                     [](const TrackedPartial& a, const TrackedPartial& b) { return a.firstFrame < b.firstFrame; });
    std::vector<std::vector<TrackedPartial>> tracks;
    std::vector<int32_t> trackEnd;
    for (TrackedPartial& partial : partials) {
        size_t best = tracks.size();
        for (size_t t = 0; t < tracks.size(); ++t) {
            // Among tracks that ended before this partial starts, takes the one that ended latest;
            // if none has ended, a new track is opened.
            if (trackEnd[t] < partial.firstFrame && (best == tracks.size() || trackEnd[t] > trackEnd[best]))
                best = t;
        }
        if (best == tracks.size()) {
            tracks.emplace_back();
            trackEnd.push_back(-1);
        }
        trackEnd[best] = occupiedEnd(partial, frameCount);
        tracks[best].push_back(std::move(partial));
    }
    return tracks;
}

} // namespace tinysong::partial

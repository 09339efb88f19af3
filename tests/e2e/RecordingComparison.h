#pragma once

// How a recording of a live player is held against the player's offline render (used by
// compare_recording and its tests).
//
// Live: the audible part of the reference (first to last frame that is not silent) must
// appear in the recording in order. The start is aligned on the reference's first audible
// frame, then both are walked frame by frame. The one thing a live path may add is silence:
// when the server runs dry it plays zero frames and then goes on where it was, so a run of
// silent frames in the recording after which the reference continues is a gap, not a
// difference. After the last audible frame the recording must hold nothing but silence.
//
// Offline: two complete renders of the same song, both from its first frame: the same number
// of frames, compared frame by frame, silence included.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tinysong::e2e {

struct Frame {
    int16_t left;
    int16_t right;
    bool silent() const { return left == 0 && right == 0; }
};

struct Limits {
    int maxDifference = 0; // in 16-bit steps, any sample
    double maxDifferingPercent = 0.0; // of all samples compared
};

struct Differences {
    size_t compared = 0; // frames
    size_t samples = 0; // samples that differ at all
    int largest = 0;
    size_t first = SIZE_MAX; // reference frame of the first difference

    double percent() const { return compared == 0 ? 0.0 : 100.0 * double(samples) / (2.0 * double(compared)); }
    bool within(const Limits& limits) const
    {
        return largest <= limits.maxDifference && percent() <= limits.maxDifferingPercent;
    }

    void add(size_t frame, Frame expected, Frame got)
    {
        const int left = std::abs(expected.left - got.left);
        const int right = std::abs(expected.right - got.right);
        samples += size_t(left != 0) + size_t(right != 0);
        largest = std::max({largest, left, right});
        if ((left != 0 || right != 0) && first == SIZE_MAX)
            first = frame;
        ++compared;
    }
};

struct LiveComparison {
    bool referenceSilent = false;
    bool recordingSilent = false;
    size_t audibleFirst = 0; // reference frames
    size_t audibleLast = 0;
    size_t start = 0; // recording frame where audibleFirst was found
    Differences differences;
    size_t gapCount = 0;
    size_t gapFrames = 0;
    bool complete = false; // the recording reaches the last audible frame
    size_t recordedAudibleFrames = 0; // from the start, gaps left out
    bool silentAfterEnd = false;

    size_t audibleFrames() const { return audibleLast - audibleFirst + 1; }
    bool passes(const Limits& limits) const
    {
        return !referenceSilent && !recordingSilent && complete && silentAfterEnd && differences.within(limits);
    }
};

namespace detail {

inline int difference(Frame a, Frame b)
{
    return std::max(std::abs(a.left - b.left), std::abs(a.right - b.right));
}

// Where the reference's first audible frame lies in the recording: near the recording's first
// audible frame, at the offset that fits the following stretch best (with a tolerance, the very
// first audible frame may be one that differs). The stretch is short, so that a gap soon after
// the start cannot pull the alignment off.
inline size_t alignStart(const std::vector<Frame>& reference, size_t referenceStart,
                         const std::vector<Frame>& recording, size_t recordingStart)
{
    const size_t span = std::min<size_t>(256, reference.size() - referenceStart);
    size_t best = recordingStart;
    long long bestError = -1;
    const size_t from = recordingStart >= 64 ? recordingStart - 64 : 0;
    for (size_t candidate = from; candidate <= recordingStart + 64 && candidate < recording.size(); ++candidate) {
        long long error = 0;
        for (size_t k = 0; k < span; ++k) {
            const Frame recorded = candidate + k < recording.size() ? recording[candidate + k] : Frame{0, 0};
            error += difference(reference[referenceStart + k], recorded);
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best = candidate;
        }
    }
    return best;
}

inline bool stretchMatches(const std::vector<Frame>& reference, size_t i, const std::vector<Frame>& recording, size_t j,
                           int tolerance)
{
    for (size_t k = 0; k < 64 && i + k < reference.size(); ++k) {
        if (j + k >= recording.size() || difference(reference[i + k], recording[j + k]) > tolerance)
            return false;
    }
    return true;
}

} // namespace detail

inline LiveComparison compareLive(const std::vector<Frame>& reference, const std::vector<Frame>& recording,
                                  const Limits& limits)
{
    LiveComparison result;
    const auto audible = [](Frame f) { return !f.silent(); };
    const auto referenceFirst = std::find_if(reference.begin(), reference.end(), audible);
    if (referenceFirst == reference.end()) {
        result.referenceSilent = true;
        return result;
    }
    result.audibleFirst = size_t(referenceFirst - reference.begin());
    result.audibleLast =
        size_t(std::find_if(reference.rbegin(), reference.rend(), audible).base() - reference.begin()) - 1;
    const auto recordingFirst = std::find_if(recording.begin(), recording.end(), audible);
    if (recordingFirst == recording.end()) {
        result.recordingSilent = true;
        return result;
    }
    result.start =
        detail::alignStart(reference, result.audibleFirst, recording, size_t(recordingFirst - recording.begin()));

    size_t j = result.start;
    for (size_t i = result.audibleFirst; i <= result.audibleLast; ++i) {
        if (j >= recording.size())
            return result;
        if (recording[j].silent() && detail::difference(reference[i], recording[j]) > limits.maxDifference) {
            size_t run = 0;
            while (j + run < recording.size() && recording[j + run].silent())
                ++run;
            if (detail::stretchMatches(reference, i, recording, j + run, limits.maxDifference)) {
                ++result.gapCount;
                result.gapFrames += run;
                j += run;
            }
        }
        result.differences.add(i, reference[i], recording[j]);
        ++j;
    }
    result.complete = true;
    result.recordedAudibleFrames = j - result.start - result.gapFrames;
    result.silentAfterEnd =
        std::all_of(recording.begin() + std::ptrdiff_t(j), recording.end(), [](Frame f) { return f.silent(); });
    return result;
}

struct OfflineComparison {
    size_t referenceFrames = 0;
    size_t renderFrames = 0;
    Differences differences;

    bool passes(const Limits& limits) const { return referenceFrames == renderFrames && differences.within(limits); }
};

inline OfflineComparison compareOffline(const std::vector<Frame>& reference, const std::vector<Frame>& render)
{
    OfflineComparison result;
    result.referenceFrames = reference.size();
    result.renderFrames = render.size();
    for (size_t i = 0; i < std::min(reference.size(), render.size()); ++i)
        result.differences.add(i, reference[i], render[i]);
    return result;
}

} // namespace tinysong::e2e

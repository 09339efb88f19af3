// Compares what a sound server recorded from a live player with the player's offline render.
//
//   compare_recording REFERENCE.wav RECORDING.raw [MAX_DIFFERENCE MAX_DIFFERING_PERCENT]
//   compare_recording --offline REFERENCE.wav RENDER.raw [MAX_DIFFERENCE MAX_DIFFERING_PERCENT]
//
// REFERENCE is a 16-bit stereo WAV file written by `tinysong -o`; RECORDING is raw signed
// 16-bit little-endian stereo at 44,100 Hz as parec writes it. Without limits the comparison
// is exact.
//
// --offline compares two complete renders of the same song, both from its first frame: they
// must have the same number of frames and are compared frame by frame, silence included.
//
// The audible part of the reference (first to last frame that is not silent) must appear in
// the recording in order: the start is aligned on the reference's first audible frame, then
// the two are walked frame by frame. The one thing a live path may add is silence: when the
// server runs dry it plays zero frames and then goes on where it was, so a run of silent
// frames in the recording after which the reference continues is counted as a gap, not as a
// difference. After the last audible frame the recording must hold nothing but silence.
//
// Reported: frames compared, gaps, samples that differ and the largest difference in 16-bit
// steps, the audible length of both. Exit 0 when every limit holds, 1 otherwise, 2 on bad
// input.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Frame {
    int16_t left;
    int16_t right;
    bool silent() const { return left == 0 && right == 0; }
};

std::optional<std::vector<uint8_t>> readFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

std::vector<Frame> framesOf(const uint8_t* data, size_t bytes)
{
    std::vector<Frame> frames(bytes / 4);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = Frame{int16_t(u16(data + 4 * k)), int16_t(u16(data + 4 * k + 2))};
    return frames;
}

// The frames of a 16-bit stereo 44,100 Hz WAV file, or nothing with a message.
std::optional<std::vector<Frame>> readWav(const char* path)
{
    const auto bytes = readFile(path);
    if (!bytes || bytes->size() < 12 || std::memcmp(bytes->data(), "RIFF", 4) != 0 || std::memcmp(bytes->data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "compare_recording: %s is not a WAV file\n", path);
        return std::nullopt;
    }
    bool formatSeen = false;
    size_t position = 12;
    while (position + 8 <= bytes->size()) {
        const uint8_t* chunk = bytes->data() + position;
        const size_t size = u32(chunk + 4);
        const size_t available = std::min(size, bytes->size() - position - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            if (u16(chunk + 8) != 1 || u16(chunk + 10) != 2 || u32(chunk + 12) != 44100 || u16(chunk + 22) != 16) {
                std::fprintf(stderr, "compare_recording: %s is not 16-bit stereo PCM at 44100 Hz\n", path);
                return std::nullopt;
            }
            formatSeen = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && formatSeen) {
            return framesOf(chunk + 8, available);
        }
        position += 8 + size + (size & 1);
    }
    std::fprintf(stderr, "compare_recording: %s has no PCM data\n", path);
    return std::nullopt;
}

int difference(Frame a, Frame b)
{
    return std::max(std::abs(a.left - b.left), std::abs(a.right - b.right));
}

struct Limits {
    int maxDifference = 0;
    double maxDifferingPercent = 0.0;
};

struct Result {
    size_t compared = 0;
    size_t gapCount = 0;
    size_t gapFrames = 0;
    size_t differingSamples = 0;
    int largestDifference = 0;
    size_t firstDifference = SIZE_MAX; // reference frame
    size_t recordedAudibleFrames = 0;
    bool complete = false;
    bool silentAfterEnd = false;
};

// Where the reference's first audible frame lies in the recording: near the recording's first
// audible frame, at the offset that fits the following stretch best (with tolerance, the very
// first audible frame may be one that differs).
size_t alignStart(const std::vector<Frame>& reference, size_t referenceStart, const std::vector<Frame>& recording, size_t recordingStart)
{
    const size_t span = std::min<size_t>(4096, reference.size() - referenceStart);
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

bool stretchMatches(const std::vector<Frame>& reference, size_t i, const std::vector<Frame>& recording, size_t j, int tolerance)
{
    for (size_t k = 0; k < 64 && i + k < reference.size(); ++k) {
        if (j + k >= recording.size() || difference(reference[i + k], recording[j + k]) > tolerance)
            return false;
    }
    return true;
}

Result compare(const std::vector<Frame>& reference, size_t first, size_t last, const std::vector<Frame>& recording, size_t start,
               const Limits& limits)
{
    Result result;
    size_t j = start;
    for (size_t i = first; i <= last; ++i) {
        if (j >= recording.size())
            return result;
        // A run of silence in the recording where the reference sounds, after which the
        // reference goes on: the server ran dry for a moment.
        if (recording[j].silent() && !reference[i].silent() && difference(reference[i], recording[j]) > limits.maxDifference) {
            size_t run = 0;
            while (j + run < recording.size() && recording[j + run].silent())
                ++run;
            if (stretchMatches(reference, i, recording, j + run, limits.maxDifference)) {
                ++result.gapCount;
                result.gapFrames += run;
                j += run;
            }
        }
        const Frame expected = reference[i];
        const Frame recorded = recording[j];
        const int left = std::abs(expected.left - recorded.left);
        const int right = std::abs(expected.right - recorded.right);
        result.differingSamples += (left != 0) + (right != 0);
        result.largestDifference = std::max({result.largestDifference, left, right});
        if ((left != 0 || right != 0) && result.firstDifference == SIZE_MAX)
            result.firstDifference = i;
        ++result.compared;
        ++j;
    }
    result.complete = true;
    result.recordedAudibleFrames = j - start - result.gapFrames;
    result.silentAfterEnd = std::all_of(recording.begin() + std::ptrdiff_t(j), recording.end(), [](Frame f) { return f.silent(); });
    return result;
}

struct Differences {
    size_t samples = 0;
    int largest = 0;
    size_t first = SIZE_MAX;
};

Differences differencesOf(const std::vector<Frame>& reference, const std::vector<Frame>& render)
{
    Differences result;
    for (size_t i = 0; i < std::min(reference.size(), render.size()); ++i) {
        const int left = std::abs(reference[i].left - render[i].left);
        const int right = std::abs(reference[i].right - render[i].right);
        result.samples += (left != 0) + (right != 0);
        result.largest = std::max({result.largest, left, right});
        if ((left != 0 || right != 0) && result.first == SIZE_MAX)
            result.first = i;
    }
    return result;
}

bool withinLimits(size_t differing, double samples, int largest, const Limits& limits)
{
    const double percent = 100.0 * double(differing) / std::max(samples, 1.0);
    std::printf("differing samples: %zu of %.0f (%.4f %%), largest difference %d (limits: %d, %.4f %%)\n", differing, samples, percent,
                largest, limits.maxDifference, limits.maxDifferingPercent);
    return largest <= limits.maxDifference && percent <= limits.maxDifferingPercent;
}

int compareOffline(const std::vector<Frame>& reference, const std::vector<Frame>& render, const Limits& limits)
{
    std::printf("reference: %zu frames, render: %zu frames\n", reference.size(), render.size());
    const Differences differences = differencesOf(reference, render);
    bool pass = withinLimits(differences.samples, 2.0 * double(std::min(reference.size(), render.size())), differences.largest, limits);
    if (differences.first != SIZE_MAX)
        std::printf("first difference at frame %zu\n", differences.first);
    if (reference.size() != render.size()) {
        std::printf("FAIL: the renders differ in length by %lld frames\n", (long long)render.size() - (long long)reference.size());
        pass = false;
    }
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool offline = argc > 1 && std::strcmp(argv[1], "--offline") == 0;
    if (offline) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: compare_recording [--offline] REFERENCE.wav RECORDING.raw [MAX_DIFFERENCE MAX_DIFFERING_PERCENT]\n");
        return 2;
    }
    Limits limits;
    if (argc == 5) {
        limits.maxDifference = std::atoi(argv[3]);
        limits.maxDifferingPercent = std::atof(argv[4]);
    }
    const auto reference = readWav(argv[1]);
    const auto recordingBytes = readFile(argv[2]);
    if (!reference)
        return 2;
    if (!recordingBytes) {
        std::fprintf(stderr, "compare_recording: cannot read %s\n", argv[2]);
        return 2;
    }
    const std::vector<Frame> recording = framesOf(recordingBytes->data(), recordingBytes->size());
    if (offline)
        return compareOffline(*reference, recording, limits);

    const auto audible = [](Frame f) { return !f.silent(); };
    const auto referenceFirst = std::find_if(reference->begin(), reference->end(), audible);
    if (referenceFirst == reference->end()) {
        std::fprintf(stderr, "compare_recording: the reference is silent: nothing to look for\n");
        return 2;
    }
    const size_t first = size_t(referenceFirst - reference->begin());
    const size_t last = size_t(std::find_if(reference->rbegin(), reference->rend(), audible).base() - reference->begin()) - 1;
    const size_t audibleFrames = last - first + 1;
    std::printf("reference: %zu frames, audible %zu..%zu (%zu frames, %.3f s)\n", reference->size(), first, last, audibleFrames,
                double(audibleFrames) / 44100.0);

    const auto recordingFirst = std::find_if(recording.begin(), recording.end(), audible);
    if (recordingFirst == recording.end()) {
        std::printf("recording: %zu frames, all silent\nFAIL: nothing was heard\n", recording.size());
        return 1;
    }
    const size_t start = alignStart(*reference, first, recording, size_t(recordingFirst - recording.begin()));
    std::printf("recording: %zu frames, reference frame %zu found at frame %zu\n", recording.size(), first, start);

    const Result result = compare(*reference, first, last, recording, start, limits);
    std::printf("compared %zu frames; gaps where the server ran dry: %zu (%zu frames)\n", result.compared, result.gapCount,
                result.gapFrames);
    bool pass = withinLimits(result.differingSamples, 2.0 * double(result.compared), result.largestDifference, limits);
    if (!pass)
        std::printf("FAIL: the recording differs from the reference beyond the limits\n");
    if (result.firstDifference != SIZE_MAX)
        std::printf("first difference at reference frame %zu\n", result.firstDifference);

    if (!result.complete) {
        std::printf("FAIL: the recording ends after %zu of the %zu audible frames\n", result.compared, audibleFrames);
        pass = false;
    } else {
        std::printf("audible length: reference %zu frames, recording %zu frames (difference %lld)\n", audibleFrames,
                    result.recordedAudibleFrames, (long long)result.recordedAudibleFrames - (long long)audibleFrames);
        if (!result.silentAfterEnd) {
            std::printf("FAIL: the recording goes on sounding after the reference's last audible frame\n");
            pass = false;
        }
    }
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

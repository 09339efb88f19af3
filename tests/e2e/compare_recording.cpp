// Compares what a sound server recorded from a live player with the player's offline render,
// or two offline renders of the same song (the rules are in RecordingComparison.h).
//
//   compare_recording REFERENCE.wav RECORDING.raw [MAX_DIFFERENCE MAX_DIFFERING_PERCENT]
//   compare_recording --offline REFERENCE.wav RENDER.raw [MAX_DIFFERENCE MAX_DIFFERING_PERCENT]
//
// REFERENCE is a 16-bit stereo WAV file written by `tinysong -o`; RECORDING and RENDER are raw
// signed 16-bit little-endian stereo at 44,100 Hz, as parec writes it. Without limits the
// comparison is exact.
//
// Reported: frames compared, gaps, samples that differ and the largest difference in 16-bit
// steps, the audible length of both. Exit 0 when every limit holds, 1 otherwise, 2 on bad
// input.

#include "RecordingComparison.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace {

using namespace tinysong::e2e;

// Reads the whole file as bytes and returns nothing only when the file cannot be opened, so an
// empty file gives an empty vector rather than an error.
std::optional<std::vector<uint8_t>> readFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Assembles four bytes little-endian, p[0] lowest: the bytes 44 AC 00 00 give 0xAC44, which is
// 44100.
uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Little-endian like u32. The shift promotes to int, and the cast keeps the low 16 bits.
uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Each frame is four bytes, left then right, each a 16-bit little-endian word cast to int16_t, so
// 0xFFFF reads as -1. The division drops a trailing partial frame: 10 bytes give 2 frames.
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
    // A RIFF file starts with "RIFF", a 4-byte size and "WAVE", so anything shorter than 12 bytes
    // or with other tags is refused before the chunk walk.
    const auto bytes = readFile(path);
    if (!bytes || bytes->size() < 12 || std::memcmp(bytes->data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes->data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "compare_recording: %s is not a WAV file\n", path);
        return std::nullopt;
    }
    // A data chunk met before an accepted fmt chunk is skipped rather than read, because its
    // layout would be unknown.
    bool formatSeen = false;
    size_t position = 12;
    // Each chunk has an 8-byte header, a 4-byte id and a little-endian size, followed by its body.
    while (position + 8 <= bytes->size()) {
        const uint8_t* chunk = bytes->data() + position;
        const size_t size = u32(chunk + 4);
        // Clamps the declared size to the bytes actually present, so a truncated data chunk still
        // yields what is there: a declared 1000 with 400 left gives 400 bytes, 100 frames.
        const size_t available = std::min(size, bytes->size() - position - 8);
        // Body offsets: 0 format tag (1 is PCM), 2 channels, 4 sample rate, 14 bits per sample,
        // each 8 further on from the chunk start. An fmt chunk shorter than 16 bytes is skipped,
        // not refused.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            if (u16(chunk + 8) != 1 || u16(chunk + 10) != 2 || u32(chunk + 12) != 44100 || u16(chunk + 22) != 16) {
                std::fprintf(stderr, "compare_recording: %s is not 16-bit stereo PCM at 44100 Hz\n", path);
                return std::nullopt;
            }
            formatSeen = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && formatSeen) {
            // The first data chunk after the format is the answer; later chunks are never looked
            // at.
            return framesOf(chunk + 8, available);
        }
        // Chunk bodies are padded to an even length, so a size of 13 advances 8 + 13 + 1 = 22
        // bytes.
        position += 8 + size + (size & 1);
    }
    std::fprintf(stderr, "compare_recording: %s has no PCM data\n", path);
    return std::nullopt;
}

// Two samples per frame, so the total is twice the frames compared. first stays SIZE_MAX when
// nothing differed, and then its line is left out.
void printDifferences(const Differences& differences, const Limits& limits)
{
    std::printf("differing samples: %zu of %zu (%.4f %%), largest difference %d (limits: %d, %.4f %%)\n",
                differences.samples, 2 * differences.compared, differences.percent(), differences.largest,
                limits.maxDifference, limits.maxDifferingPercent);
    if (differences.first != SIZE_MAX)
        std::printf("first difference at reference frame %zu\n", differences.first);
}

// Prints every reason for failing before the verdict. The verdict comes from passes, so a length
// mismatch fails even when each compared frame matches. The length difference is render minus
// reference: 1001 against 1000 frames prints 1.
int reportOffline(const std::vector<Frame>& reference, const std::vector<Frame>& render, const Limits& limits)
{
    const OfflineComparison result = compareOffline(reference, render);
    std::printf("reference: %zu frames, render: %zu frames\n", result.referenceFrames, result.renderFrames);
    printDifferences(result.differences, limits);
    if (result.referenceFrames != result.renderFrames)
        std::printf("FAIL: the renders differ in length by %lld frames\n",
                    (long long)result.renderFrames - (long long)result.referenceFrames);
    if (!result.differences.within(limits))
        std::printf("FAIL: the render differs from the reference beyond the limits\n");
    const bool pass = result.passes(limits);
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// A silent reference is bad input (exit 2), since there is nothing to align on. A silent recording
// is an ordinary failure (exit 1).
int reportLive(const std::vector<Frame>& reference, const std::vector<Frame>& recording, const Limits& limits)
{
    const LiveComparison result = compareLive(reference, recording, limits);
    if (result.referenceSilent) {
        std::fprintf(stderr, "compare_recording: the reference is silent: nothing to look for\n");
        return 2;
    }
    // Seconds use 44,100 frames a second: 300 audible frames print 0.007 s.
    std::printf("reference: %zu frames, audible %zu..%zu (%zu frames, %.3f s)\n", reference.size(), result.audibleFirst,
                result.audibleLast, result.audibleFrames(), double(result.audibleFrames()) / 44100.0);
    if (result.recordingSilent) {
        std::printf("recording: %zu frames, all silent\nFAIL: nothing was heard\n", recording.size());
        return 1;
    }
    std::printf("recording: %zu frames, reference frame %zu found at frame %zu\n", recording.size(),
                result.audibleFirst, result.start);
    std::printf("compared %zu frames; gaps where the server ran dry: %zu (%zu frames)\n", result.differences.compared,
                result.gapCount, result.gapFrames);
    printDifferences(result.differences, limits);
    // Checked even for an incomplete recording, over the frames compared before it ran out.
    if (!result.differences.within(limits))
        std::printf("FAIL: the recording differs from the reference beyond the limits\n");
    // When the recording runs out, compared says how many audible reference frames were reached.
    if (!result.complete) {
        std::printf("FAIL: the recording ends after %zu of the %zu audible frames\n", result.differences.compared,
                    result.audibleFrames());
    } else {
        std::printf("audible length: reference %zu frames, recording %zu frames (difference %lld)\n",
                    result.audibleFrames(), result.recordedAudibleFrames,
                    (long long)result.recordedAudibleFrames - (long long)result.audibleFrames());
        // Only judged on a complete walk, because silentAfterEnd is only set then.
        if (!result.silentAfterEnd)
            std::printf("FAIL: the recording goes on sounding after the reference's last audible frame\n");
    }
    const bool pass = result.passes(limits);
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // --offline is taken only as the first argument. Shifting argv past it puts the files and
    // limits at the same positions in both modes.
    const bool offline = argc > 1 && std::strcmp(argv[1], "--offline") == 0;
    if (offline) {
        --argc;
        ++argv;
    }
    // Limits come as a pair or not at all. Without them both stay zero, which is an exact
    // comparison.
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: compare_recording [--offline] REFERENCE.wav RECORDING.raw [MAX_DIFFERENCE "
                             "MAX_DIFFERING_PERCENT]\n");
        return 2;
    }
    Limits limits;
    if (argc == 5) {
        // atoi and atof give 0 for text they cannot parse, so a malformed limit becomes an exact
        // one.
        limits.maxDifference = std::atoi(argv[3]);
        limits.maxDifferingPercent = std::atof(argv[4]);
    }
    // readWav prints its own message, so only the exit code is needed here.
    const auto reference = readWav(argv[1]);
    if (!reference)
        return 2;
    const auto recordingBytes = readFile(argv[2]);
    if (!recordingBytes) {
        std::fprintf(stderr, "compare_recording: cannot read %s\n", argv[2]);
        return 2;
    }
    // The raw file has no header: all of it is frames. The same path reads an offline render.
    const std::vector<Frame> recording = framesOf(recordingBytes->data(), recordingBytes->size());
    return offline ? reportOffline(*reference, recording, limits) : reportLive(*reference, recording, limits);
}

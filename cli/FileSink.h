#pragma once

#include "host/BlockObserver.h"
#include "host/WaveOutput.h"

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace tinysong::cli {

enum class FileContainer {
    wav,
    rf64, // WAV with 64-bit sizes (EBU Tech 3306), for files past the 4 GiB that WAV can count
    flac,
};

enum class FileSamples {
    pcm16, // exactly the 16-bit blocks a sound device would be given
    float32, // the clamped float mix before the 16-bit conversion
};

// The file type a target path asks for, by its extension (.wav or .flac, any case). False for
// anything else.
bool containerForPath(const std::string& path, FileContainer& container);

// Makes the container fit a file of `frames` frames: a WAV file whose sizes would pass the
// 32-bit counts of its header becomes RF64 (the same samples, 64-bit sizes), which sound tools
// read as WAV; otherwise the container stays. False, with a message, when no choice can hold
// them: FLAC counts at most 2^36 frames (about 432 hours).
bool fitContainerToLength(FileContainer& container, FileSamples samples, int64_t frames, std::string& error);

// Offline rendering: every block is written the moment it is queued and counts as played at
// once, so the loop renders as fast as the machine allows. The file is written under a
// temporary name beside the target and renamed over it only by commit, so a failed or
// interrupted run never leaves a half-written file and never destroys an existing one.
//
// In float mode the sink also observes the loop: it writes the float block when it is
// rendered, and the 16-bit block that follows is only marked done.
class FileSink final : public WaveOutput, public BlockObserver {
public:
    FileSink(std::string target, FileContainer container, FileSamples samples);
    ~FileSink() override; // discards the temporary file unless committed
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool open(const WaveFormat& format) override;
    WaveRelease unprepare(WaveHeader& header) override;
    void prepare(WaveHeader& header) override;
    void write(WaveHeader& header) override;
    void sleep() override {} // never needed: every written block is done at once
    bool failed() const override;

    void blockRendered(const Player& player, const StereoFrame* frames, int32_t frameCount) override;

    // Appends frames pulled from a song directly, without the ring: 16-bit frames to a pcm16
    // file, float frames to a float32 file; frames of the other kind are ignored. A failed
    // write shows in failed() and error().
    void writeFrames(const int16_t* interleaved, int32_t frameCount);
    void writeFrames(const float* interleaved, int32_t frameCount);

    // Finishes the file and renames it over the target. False (with error()) if any of it
    // failed; the temporary file is then gone and the target untouched.
    bool commit();

    int64_t framesWritten() const { return framesWritten_; }
    const std::string& error() const { return error_; }

private:
    void fail(std::string message);
    void discard();

    std::string target_;
    std::string temporary_;
    FileContainer container_;
    FileSamples samples_;
    SNDFILE* file_ = nullptr;
    short pcm_[2048 * 2]; // one block of 16-bit samples on its way to the file
    int64_t framesWritten_ = 0;
    bool failed_ = false;
    std::string error_;
};

} // namespace tinysong::cli

#pragma once

#include "host/WaveOutput.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tinysong::cli {

// Live playback through SDL2's queued audio. Blocks are appended to the device queue in order,
// so playback is gapless as long as the ring keeps the queue filled. SDL reports no completion
// per block, so the output counts bytes: everything ever queued minus what is still queued is
// what the device has consumed, and a block is done once the consumed count passes its end.
class SdlOutput final : public WaveOutput {
public:
    SdlOutput() = default;
    ~SdlOutput() override;
    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    bool open(const WaveFormat& format) override;
    WaveRelease unprepare(WaveHeader& header) override;
    void prepare(WaveHeader& header) override;
    void write(WaveHeader& header) override;
    void sleep() override;
    bool failed() const override { return failed_; }

    // Waits until the device has consumed every queued block and has had time to play it, so
    // the song's last block is heard before the program ends. Gives up on interruption.
    void drain();

    // Frames the device has consumed so far: the playback position.
    int64_t playedFrames() const { return int64_t(consumedBytes_ / 4); }

    // Why open failed or playback stopped.
    const std::string& error() const { return error_; }

private:
    struct QueuedBlock {
        WaveHeader* header;
        uint64_t endOffset; // byte offset in the whole stream just past the block
    };
    static constexpr int maximumQueued = 8;

    void updateConsumed();
    void startPlaying();
    void fail(std::string message);

    bool initialised_ = false;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec obtained_{};
    uint64_t queuedBytes_ = 0; // bytes ever handed to SDL
    uint64_t consumedBytes_ = 0; // bytes the device has taken from the queue
    QueuedBlock queue_[maximumQueued]{};
    int queueHead_ = 0;
    int queueCount_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
    bool failed_ = false;
    bool started_ = false; // unpaused: once the ring's blocks are queued, or the loop waits
    std::string error_;
};

} // namespace tinysong::cli

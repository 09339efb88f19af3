#pragma once

#include "host/BlockObserver.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace tinysong::cli {

// One line on a terminal, rewritten a few times a second while the song plays live: elapsed
// time, order, pattern, row, tempo and speed. The position shown is that of the block the
// device is playing, not of the block just rendered (which is up to four blocks ahead).
class StatusLine final : public BlockObserver {
public:
    // playedFrames tells how far the device has got.
    StatusLine(std::FILE* stream, std::function<int64_t()> playedFrames);

    void blockRendered(const Player& player, const StereoFrame* frames, int32_t frameCount) override;

    // Shows the final state and ends the line.
    void finish();

private:
    struct Position {
        int32_t order;
        int32_t pattern;
        int32_t row;
        int32_t tempo;
        int32_t speed;
    };
    // More than the ring holds, so the playing block's entry is never overwritten too early.
    static constexpr int remembered = 8;

    void show();

    std::FILE* stream_;
    std::function<int64_t()> playedFrames_;
    Position positions_[remembered]{};
    int64_t blocksRendered_ = 0;
    std::chrono::steady_clock::time_point lastShown_{};
    bool shown_ = false;
};

} // namespace tinysong::cli

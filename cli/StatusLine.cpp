#include "StatusLine.h"

#include "mix/BlockRenderer.h"
#include "replay/Player.h"

#include <algorithm>

namespace tinysong::cli {

namespace {

constexpr auto refreshInterval = std::chrono::milliseconds(200);

} // namespace

StatusLine::StatusLine(std::FILE* stream, std::function<int64_t()> playedFrames)
    : stream_(stream), playedFrames_(std::move(playedFrames))
{
}

void StatusLine::blockRendered(const Player& player, const StereoFrame*, int32_t)
{
    positions_[blocksRendered_ % remembered] =
        Position{player.order, player.pattern, player.row, player.tempo, player.speed};
    ++blocksRendered_;
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || now - lastShown_ >= refreshInterval) {
        lastShown_ = now;
        show();
    }
}

void StatusLine::show()
{
    if (blocksRendered_ == 0)
        return;
    const int64_t played = std::max<int64_t>(0, playedFrames_());
    // The block now playing; never one that has not been rendered or is no longer remembered.
    int64_t block = std::min(played / blockFrames, blocksRendered_ - 1);
    block = std::max(block, blocksRendered_ - remembered);
    const Position& at = positions_[block % remembered];
    const int64_t tenths = played * 10 / 44100;
    std::fprintf(stream_, "\r%3lld:%02lld.%lld  order %3d  pattern %3d  row %2d  tempo %3d  speed %2d ",
                 static_cast<long long>(tenths / 600), static_cast<long long>(tenths / 10 % 60),
                 static_cast<long long>(tenths % 10), at.order, at.pattern, at.row, at.tempo, at.speed);
    std::fflush(stream_);
    shown_ = true;
}

void StatusLine::finish()
{
    show();
    if (shown_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}

} // namespace tinysong::cli

#include "StatusLine.h"

#include "Duration.h"

#include <tinysong/tinysong.h>

#include <algorithm>

namespace tinysong::cli {

namespace {

constexpr auto refreshInterval = std::chrono::milliseconds(200);

} // namespace

StatusLine::StatusLine(std::FILE* stream, const Song& song, std::function<int64_t()> playedFrames)
    : stream_(stream)
    , song_(song)
    , playedFrames_(std::move(playedFrames))
{}

void StatusLine::update()
{
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || now - lastShown_ >= refreshInterval) {
        lastShown_ = now;
        show();
    }
}

void StatusLine::show()
{
    // Frames pulled from the song that the output has not played yet.
    const int64_t latency = std::max<int64_t>(0, song_.frame() - playedFrames_());
    const Position at = song_.position(latency);
    std::fprintf(stream_, "\r%s / %s  order %3d  pattern %3d  row %2d  tempo %3d  speed %2d ",
                 formatDuration(at.frame).c_str(), formatDuration(song_.lengthFrames()).c_str(), at.order, at.pattern,
                 at.row, at.tempo, at.speed);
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

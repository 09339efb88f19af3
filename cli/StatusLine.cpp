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
    , fromS3m_(song.info().fromS3m)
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
    // The S3M's orders, patterns and rows for a packed S3M, as the musician wrote them; its
    // speed is not the packed song's (a finer row grid plays at one tick per row), so it is
    // left out there.
    std::fprintf(stream_, "\r%s / %s  order %3d  pattern %3d  row %2d  tempo %3d", formatDuration(at.frame).c_str(),
                 formatDuration(song_.lengthFrames()).c_str(), at.s3mOrder, at.s3mPattern, at.s3mRow, at.tempo);
    if (!fromS3m_)
        std::fprintf(stream_, "  speed %2d", at.speed);
    std::fputc(' ', stream_);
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

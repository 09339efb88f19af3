#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace tinysong {
class Song;
}

namespace tinysong::cli {

// One line on a terminal, rewritten a few times a second while the song plays live: elapsed
// time and length, order, pattern, row (the S3M's, for a packed S3M), tempo and speed (not for
// a packed S3M, whose own speed the packed song does not keep), of the frame the listener hears, not
// of the block just rendered (which is up to four blocks ahead): the song's own position,
// corrected by the frames handed to the output that it has not played yet.
class StatusLine {
public:
    // playedFrames tells how far the output has got.
    StatusLine(std::FILE* stream, const Song& song, std::function<int64_t()> playedFrames);

    // Rewrites the line if it is due.
    void update();

    // Shows the final state and ends the line.
    void finish();

private:
    void show();

    std::FILE* stream_;
    const Song& song_;
    std::function<int64_t()> playedFrames_;
    bool fromS3m_; // the song says where its rows came from in an S3M
    std::chrono::steady_clock::time_point lastShown_{};
    bool shown_ = false;
};

} // namespace tinysong::cli

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tinysong::pack {

// Bytes per section of the image beside what the same part took in the S3M input.
struct InstrumentSize {
    int number = 0;
    std::string name;
    std::string storedAs; // "delta 8-bit", "ima", "pad generator", "unused", "empty", ...
    int64_t s3mBytes = 0; // header and sample data in the input
    int64_t imageBytes = 0; // header and encoded data in the image
    std::optional<double> snrDecibels;
};

struct SizeReport {
    int64_t s3mHeaderBytes = 0; // header, orders, pointers, pan table
    int64_t s3mPatternBytes = 0;
    int64_t s3mFileBytes = 0;
    int64_t imageHeaderBytes = 0; // header, pointers, pan table
    int64_t imageStreamBytes = 0;
    int64_t imageChunkListBytes = 0;
    int64_t imageFileBytes = 0;
    std::vector<InstrumentSize> instruments;

    // Time and the row grid: the S3M's length as a tracker plays it (every tick 2.5 / tempo
    // seconds), the packed song's as the player times it, and what the grid costs.
    double trackerSeconds = 0.0;
    int64_t trackerTicks = 0;
    int64_t packedFrames = 0; // at 44,100 frames per second; every tick lasts whole frames
    int64_t packedTicks = 0;
    int gridTicksPerRow = 0; // 0: the plain play-order layout
    int gridRows = 0;
    bool gridRowTempos = false; // one grid row per tracker row, each row's length kept by a tempo
    int64_t plainStreamBytes = 0; // the pattern stream without the grid

    // Whatever the sections above do not cover: paragraph alignment between blocks, and in the
    // S3M whatever lies between its blocks.
    int64_t s3mOtherBytes() const;
    int64_t imageOtherBytes() const;
};

// "4:46.120": minutes, seconds and milliseconds.
std::string formatDuration(double seconds);

// A plain-text table, one line per section, totals last.
std::string formatSizeReport(const SizeReport& report);

} // namespace tinysong::pack

/*
 * Turns a SizeReport into a fixed-width text table: a header line, then one row per section with
 * its S3M bytes, its image bytes and how it is stored, then the bytes no section claims, the total
 * with its percentage, and a line with both lengths. The two *OtherBytes methods find that
 * unclaimed remainder by subtracting every named section and each instrument's bytes from the file
 * size, so every field must be filled before the report is formatted.
 */
#include "SizeReport.h"

#include <cmath>
#include <cstdio>

namespace tinysong::pack {

int64_t SizeReport::s3mOtherBytes() const
{
    int64_t covered = s3mHeaderBytes + s3mPatternBytes;
    for (const InstrumentSize& instrument : instruments)
        covered += instrument.s3mBytes;
    return s3mFileBytes - covered;
}

int64_t SizeReport::imageOtherBytes() const
{
    int64_t covered = imageHeaderBytes + imageStreamBytes + imageChunkListBytes;
    for (const InstrumentSize& instrument : instruments)
        covered += instrument.imageBytes;
    return imageFileBytes - covered;
}

std::string formatDuration(double seconds)
{
    // Rounds to the nearest millisecond before splitting, so 286.1199 s becomes 286120 ms: 286120
    // / 60000 = 4 minutes, 286120 / 1000 % 60 = 46 seconds, 286120 % 1000 = 120, giving
    // "4:46.120"; minutes are never wrapped into hours.
    const int64_t milliseconds = int64_t(seconds * 1000.0 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", (long long)(milliseconds / 60000),
                  (long long)(milliseconds / 1000 % 60), (long long)(milliseconds % 1000));
    return text;
}

std::string formatSizeReport(const SizeReport& report)
{
    std::string text;
    char line[256];
    // Every row is formatted into the one shared buffer: a 34-wide section column and two 10-wide
    // number columns, with snprintf cutting any line past 255 characters.
    auto row = [&](const std::string& section, int64_t s3m, int64_t image, const std::string& note) {
        std::snprintf(line, sizeof line, "%-34s %10lld %10lld  %s\n", section.c_str(), (long long)s3m, (long long)image,
                      note.c_str());
        text += line;
    };
    std::snprintf(line, sizeof line, "%-34s %10s %10s  %s\n", "section", "S3M bytes", "image", "stored as");
    text += line;
    row("header, orders, pointers, pans", report.s3mHeaderBytes, report.imageHeaderBytes, "");
    std::string streamNote = "pattern stream";
    // The grid note prints the image stream minus the plain stream, so a positive figure is what
    // the grid costs: 5200 against 4800 bytes prints "+400 bytes against no grid".
    if (report.gridTicksPerRow > 0) {
        char grid[200];
        std::snprintf(grid, sizeof grid, ", grid of %d tick%s per row (%d rows%s): %+lld bytes against no grid",
                      report.gridTicksPerRow, report.gridTicksPerRow == 1 ? "" : "s", report.gridRows,
                      report.gridRowTempos ? ", following the tracker's rows, lengths kept by tempo changes" : "",
                      (long long)(report.imageStreamBytes - report.plainStreamBytes));
        streamNote += grid;
    }
    row("patterns", report.s3mPatternBytes, report.imageStreamBytes, streamNote);
    int emptyCount = 0;
    int64_t emptyBytes = 0;
    for (const InstrumentSize& instrument : report.instruments) {
        // Empty instruments with no image bytes are folded into a single summary row after the
        // loop, their S3M bytes summed, rather than taking one line each.
        if (instrument.imageBytes == 0 && instrument.storedAs == "empty") {
            ++emptyCount;
            emptyBytes += instrument.s3mBytes;
            continue;
        }
        // Names are cut to 22 characters so that "instrument NN " plus the name stays within the
        // 34-wide section column.
        std::string name = instrument.name.size() > 22 ? instrument.name.substr(0, 22) : instrument.name;
        char label[64];
        std::snprintf(label, sizeof label, "instrument %2d %s", instrument.number, name.c_str());
        std::string note = instrument.storedAs;
        if (instrument.snrDecibels) {
            char snr[48];
            // An infinite ratio means the decoded values equal the wanted ones, so it prints as
            // exact rather than as an infinite decibel figure.
            if (std::isinf(*instrument.snrDecibels))
                std::snprintf(snr, sizeof snr, ", SNR exact");
            else
                std::snprintf(snr, sizeof snr, ", SNR %.1f dB", *instrument.snrDecibels);
            note += snr;
        }
        row(label, instrument.s3mBytes, instrument.imageBytes, note);
    }
    if (emptyCount)
        row(std::to_string(emptyCount) + " empty instrument" + (emptyCount == 1 ? "" : "s"), emptyBytes, 0, "");
    if (report.imageChunkListBytes)
        row("chunk list", 0, report.imageChunkListBytes, "master device");
    row("alignment and gaps", report.s3mOtherBytes(), report.imageOtherBytes(), "");
    // An S3M of zero bytes prints 0.0 % instead of dividing by zero.
    double ratio = report.s3mFileBytes ? 100.0 * double(report.imageFileBytes) / double(report.s3mFileBytes) : 0.0;
    char total[64];
    std::snprintf(total, sizeof total, "%.1f %% of the S3M", ratio);
    row("total", report.s3mFileBytes, report.imageFileBytes, total);
    const std::string tracker = formatDuration(report.trackerSeconds);
    // The packed length counts output frames at 44,100 per second.
    const std::string packed = formatDuration(double(report.packedFrames) / 44100.0);
    std::snprintf(line, sizeof line, "%-34s %10s %10s  %s (%lld ticks), %s (%lld ticks)\n", "length", tracker.c_str(),
                  packed.c_str(), "S3M as a tracker plays it", (long long)report.trackerTicks,
                  "packed as the player plays it", (long long)report.packedTicks);
    text += line;
    return text;
}

} // namespace tinysong::pack

#pragma once

#include <cstdint>
#include <string>

namespace tinysong::cli {

// Frames at 44,100 Hz as minutes, seconds and tenths, "m:ss.t", or from an hour on as
// "h:mm:ss.t"; tenths are truncated.
std::string formatDuration(int64_t frames);

// The longest duration parseDuration takes: 1000 hours, some 635 GB of 16-bit WAV. A longer
// limit would be no limit.
constexpr double longestDurationSeconds = 1000.0 * 3600.0;

// Parses a duration such as "45s", "90m", "2h", "1h30m", "1h30m15s" or "1.5h": one or more
// numbers (digits, optionally a fraction) each with its unit (h, m or min, s, in any case), the
// units from the largest down and each at most once. The result is in seconds, more than 0 and
// at most longestDurationSeconds; otherwise false, with what is wrong in `error`.
bool parseDuration(const std::string& text, double& seconds, std::string& error);

} // namespace tinysong::cli

#pragma once

#include <cstdint>
#include <string>

namespace tinysong::cli {

// Frames at 44,100 Hz as minutes, seconds and tenths, "m:ss.t", or from an hour on as
// "h:mm:ss.t"; tenths are truncated.
std::string formatDuration(int64_t frames);

} // namespace tinysong::cli

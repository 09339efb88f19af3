#include "Duration.h"

#include <cstdio>

namespace tinysong::cli {

std::string formatDuration(int64_t frames)
{
    const int64_t tenths = frames * 10 / 44100;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

} // namespace tinysong::cli
